/*
 * Presents the tag editor, which either adds a scanned tag or renames a saved one. The draft name,
 * UID and mode live in the window state, and window changes are relayed as the editor's own
 * changed signal. The controller's tags, scan result and scan state are kept as a snapshot
 * refreshed on three signals. Save and cancel go through an Operations pair that by default calls
 * the tag pane's handlers. The static duplicateName and canSave hold the rules with every input
 * passed in, and the member forms feed them current values.
 */
#include "TavrikLink/Views/TagEditorPresenter.hpp"

#include "TavrikLink/Controller/TavrikBleCentral.hpp"
#include "TavrikLink/Views/TagPanePresenter.hpp"

namespace tavrik {

namespace {

bool isCreate(const std::optional<ContentViewPresenter::TagEditorMode>& mode)
{
    // No mode counts as not creating, so layout then gives rename.
    return mode && std::holds_alternative<ContentViewPresenter::TagEditorCreate>(*mode);
}

} // namespace

TagEditorPresenter::TagEditorPresenter(ContentViewPresenter& window, Inputs inputs, Operations operations, QObject* parent)
    : QObject(parent)
    , window(window)
    , observed(std::move(inputs))
    , ops(std::move(operations))
{
    // Name, UID and mode are read from window state, so every window change is relayed as a change
    // of the editor.
    connect(&window, &ContentViewPresenter::changed, this, &TagEditorPresenter::changed);
}

TagEditorPresenter::TagEditorPresenter(TavrikBleCentral& controller, ContentViewPresenter& window, QObject* parent)
    : TagEditorPresenter(window, read(controller), operations(controller, window), parent)
{
    for (auto signal : { &TavrikBleCentral::tagsChanged, &TavrikBleCentral::tagScanResultChanged,
             &TavrikBleCentral::tagScanStateChanged }) {
        connect(&controller, signal, this, [this, &controller] { observe(read(controller)); });
    }
}

TagEditorPresenter::Inputs TagEditorPresenter::read(const TavrikBleCentral& controller)
{
    return { controller.tags(), controller.tagScanResult(), controller.tagScanState() };
}

TagEditorPresenter::Operations TagEditorPresenter::operations(TavrikBleCentral& controller, ContentViewPresenter& window)
{
    TavrikBleCentral* c = &controller;
    ContentViewPresenter* w = &window;
    // The lambdas keep raw pointers, so controller and window must outlive the operations.
    return { [c, w] { TagPanePresenter::handleTagSave(*c, *w); }, [c, w] { TagPanePresenter::cancelTagEdit(*c, *w); } };
}

void TagEditorPresenter::observe(Inputs inputs)
{
    if (inputs == observed) {
        return;
    }
    observed = std::move(inputs);
    emit changed();
}

TagEditorPresenter::Layout TagEditorPresenter::layout() const
{
    return isCreate(window.state().tagMode) ? Layout::create : Layout::rename;
}

TagEditorPresenter::CreateContent TagEditorPresenter::createContent() const
{
    // With no UID yet, create shows either the failure or the wait. Once scanned, a UID already
    // saved shows the already-saved text instead of name entry.
    if (uid().empty()) {
        return observed.tagScanState.isFailed() ? CreateContent::scanFailed : CreateContent::awaitingScan;
    }
    return duplicateName() ? CreateContent::alreadySaved : CreateContent::nameEntry;
}

std::string TagEditorPresenter::title() const
{
    const auto& mode = window.state().tagMode;
    if (!mode) {
        // With no mode, a generic title is used.
        return "Tag";
    }
    if (const auto* rename = std::get_if<ContentViewPresenter::TagEditorRename>(&*mode)) {
        return "Rename " + rename->tag.name;
    }
    return "Add Tag";
}

const std::string& TagEditorPresenter::name() const
{
    return window.state().tagDraftName;
}

const std::string& TagEditorPresenter::uid() const
{
    return window.state().tagDraftUid;
}

std::string TagEditorPresenter::uidText() const
{
    // An empty UID gives "UID: No UID scanned"; "04A1" gives "UID: 04A1".
    return uid().empty() ? std::string("UID: No UID scanned") : "UID: " + uid();
}

std::string TagEditorPresenter::scanFailureText() const
{
    return observed.tagScanState.failureMessage();
}

std::optional<std::string> TagEditorPresenter::nameValidationMessage() const
{
    return TagPanePresenter::tagDraftValidationMessage(observed.tags, window.state());
}

std::optional<std::string> TagEditorPresenter::duplicateName() const
{
    return duplicateName(window.state().tagMode, uid(), observed.tagScanResult);
}

std::string TagEditorPresenter::alreadySavedText() const
{
    return "This tag is currently saved as \"" + duplicateName().value_or(std::string()) + "\".";
}

bool TagEditorPresenter::showsSave() const
{
    // Rename always shows Save; create shows it only once a scanned UID is not already saved.
    return layout() == Layout::rename || (!uid().empty() && !duplicateName());
}

bool TagEditorPresenter::canSave() const
{
    return canSave(window.state().tagMode, name(), uid(), duplicateName(), nameValidationMessage());
}

bool TagEditorPresenter::wantsNameFocus() const
{
    return layout() == Layout::create && createContent() == CreateContent::nameEntry;
}

void TagEditorPresenter::editName(const std::string& name)
{
    // Only the window state changes; the window's changed signal then reaches this editor's
    // changed.
    window.modify([&](ContentViewPresenter::State& state) { state.tagDraftName = name; });
}

void TagEditorPresenter::save()
{
    if (ops.save) {
        ops.save();
    }
}

void TagEditorPresenter::cancel()
{
    if (ops.cancel) {
        ops.cancel();
    }
}

std::optional<std::string> TagEditorPresenter::duplicateName(
    const std::optional<ContentViewPresenter::TagEditorMode>& mode, const std::string& uid,
    const std::optional<TagScanResult>& scanResult)
{
    // A duplicate needs create mode and a latest scan result for the draft's UID with a non-empty
    // name: draft UID "A" with a result of UID "A" named "Kitchen" gives "Kitchen". A result for
    // another UID does not count.
    if (!isCreate(mode) || !scanResult || scanResult->uid != uid || !scanResult->name || scanResult->name->empty()) {
        return std::nullopt;
    }
    return scanResult->name;
}

bool TagEditorPresenter::canSave(const std::optional<ContentViewPresenter::TagEditorMode>& mode,
    const std::string& name, const std::string& uid, const std::optional<std::string>& duplicateName,
    const std::optional<std::string>& nameValidationMessage)
{
    if (!mode) {
        return false;
    }
    if (!isCreate(mode)) {
        // Rename needs only a non-empty name that passes validation; UID and duplicate do not
        // apply.
        return !name.empty() && !nameValidationMessage;
    }
    // Create needs a scanned UID, a name, no duplicate and no validation message.
    return !uid.empty() && !name.empty() && !duplicateName && !nameValidationMessage;
}

} // namespace tavrik
