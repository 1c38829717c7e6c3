/*
 * Shows a routine's schedule section: a header with the new-routine title, the start tag picker
 * and Add Schedule, a hint, the start tag chips, an error line and one ScheduleCompactRow per
 * schedule. The view takes the presenter as a Qt child and redraws whenever it emits changed;
 * redraw sets the header and error, then calls redrawStartTags and redrawRows. Both keep widgets
 * across redraws where they can: chips are rebuilt only when the assigned tags differ from
 * shownChips, and rows are matched by schedule id through shownRows, so an existing row is updated
 * and moved rather than replaced.
 */
#include "TavrikLink/Ui/ScheduleSectionView.hpp"

#include "TavrikLink/Ui/AdaptiveGridLayout.hpp"
#include "TavrikLink/Ui/ElidedLabel.hpp"
#include "TavrikLink/Ui/PlainText.hpp"
#include "TavrikLink/Ui/ScheduleCompactRow.hpp"
#include "TavrikLink/Ui/StartTagPicker.hpp"
#include "TavrikLink/Ui/SymbolIcon.hpp"
#include "TavrikLink/Ui/WrappingLabel.hpp"
#include "TavrikLink/Views/ScheduleSectionPresenter.hpp"
#include "TavrikLink/Views/StartTagPickerPresenter.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tavrik {

namespace {

QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

ScheduleSectionView::ScheduleSectionView(ScheduleSectionPresenter* model, QWidget* parent)
    : QWidget(parent)
    , section(model)
{
    // As a child the presenter is deleted by QObject's destructor, which runs after this class's
    // destructor body has deleted the picker; the pointer must not be null.
    section->setParent(this);
    setObjectName(QStringLiteral("scheduleSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    newTitle = plainText::label(this, qs(ScheduleSectionPresenter::newRoutineTitle));
    QFont headline = newTitle->font();
    headline.setBold(true);
    newTitle->setFont(headline);
    header->addWidget(newTitle);
    header->addStretch();
    // Both callbacks read the presenter's start tags at call time: an unset tag source gives an
    // empty list and an unset add does nothing.
    picker = new StartTagPickerPresenter(
        StartTagPickerPresenter::TagSource([this] {
            const auto& source = section->startTags().available;
            return source ? source() : std::vector<TagInfo> {};
        }),
        [this](std::uint32_t id) {
            if (section->startTags().add) {
                section->startTags().add(id);
            }
        },
        this);
    addStartTag = new StartTagPicker(*picker, this);
    addStartTag->setObjectName(QStringLiteral("addStartTag"));
    header->addWidget(addStartTag);
    addSchedule = new QPushButton(symbolIcon(QStringLiteral("plus")), QStringLiteral("Add Schedule"), this);
    addSchedule->setObjectName(QStringLiteral("addSchedule"));
    header->addWidget(addSchedule);
    layout->addLayout(header);
    newHint = new WrappingLabel(this, qs(ScheduleSectionPresenter::newRoutineHint));
    newHint->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(newHint);

    startTagBlock = new QWidget(this);
    auto* startTags = new QVBoxLayout(startTagBlock);
    startTags->setContentsMargins(0, 0, 0, 0);
    startTags->setSpacing(8);
    auto* startTitle = plainText::label(startTagBlock, qs(ScheduleSectionPresenter::startTagTitle));
    startTitle->setFont(headline);
    startTags->addWidget(startTitle);
    startTagIntro = new WrappingLabel(startTagBlock);
    startTagIntro->setObjectName(QStringLiteral("startTagIntro"));
    QFont caption = startTagIntro->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    startTagIntro->setFont(caption);
    startTagIntro->setForegroundRole(QPalette::PlaceholderText);
    startTags->addWidget(startTagIntro);
    chips = new AdaptiveGridLayout(180, 8);
    startTags->addLayout(chips);
    layout->addWidget(startTagBlock);

    error = new WrappingLabel(this);
    error->setObjectName(QStringLiteral("scheduleError"));
    // The error line stays hidden unless redraw finds a message for a stored routine.
    error->setStyleSheet(QStringLiteral("color: #d70015;"));
    layout->addWidget(error);

    listLayout = new QVBoxLayout;
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(10);
    layout->addLayout(listLayout);
    // Extra height goes below the content, never between its rows.
    layout->addStretch();

    // The presenter decides what adding means; a new row appears once it signals changed.
    connect(addSchedule, &QPushButton::clicked, this, [this] { section->addSchedule(); });
    // Every change of the presenter redraws the whole section.
    connect(section, &ScheduleSectionPresenter::changed, this, &ScheduleSectionView::redraw);
    redraw();
}

ScheduleSectionView::~ScheduleSectionView()
{
    // The picker's popover reads the presenter until it goes.
    delete addStartTag;
}

QToolButton* ScheduleSectionView::addStartTagButton() const
{
    return addStartTag;
}

ScheduleCompactRow* ScheduleSectionView::row(std::uint32_t scheduleId) const
{
    // Null when no row is shown for that id.
    const auto found = shownRows.find(scheduleId);
    return found == shownRows.end() ? nullptr : found->second;
}

std::vector<ScheduleCompactRow*> ScheduleSectionView::rows() const
{
    std::vector<ScheduleCompactRow*> result;
    // Rows come back in layout order, which redrawRows keeps equal to the order the presenter
    // lists the schedules in.
    for (int index = 0; index < listLayout->count(); ++index) {
        if (auto* shown = qobject_cast<ScheduleCompactRow*>(listLayout->itemAt(index)->widget())) {
            result.push_back(shown);
        }
    }
    return result;
}

std::vector<QWidget*> ScheduleSectionView::startTagChips() const
{
    std::vector<QWidget*> result;
    // Each layout item of chips holds one chip widget, as redrawStartTags adds nothing else.
    result.reserve(static_cast<std::size_t>(chips->count()));
    for (int index = 0; index < chips->count(); ++index) {
        result.push_back(chips->itemAt(index)->widget());
    }
    return result;
}

void ScheduleSectionView::redraw()
{
    using Mode = ScheduleSectionPresenter::Mode;
    const Mode mode = section->mode();
    // In Mode::none the whole section is hidden, though its contents are still redrawn below.
    setVisible(mode != Mode::none);
    const bool stored = mode == Mode::storedRoutine;
    // The new-routine title and hint show in every mode but the stored routine.
    newTitle->setVisible(!stored);
    newHint->setVisible(!stored);
    addSchedule->setEnabled(section->canAddSchedule());
    const auto& tags = section->startTags();
    // Start tags can be added only to a stored routine, and only when the presenter allows it.
    addStartTag->setEnabled(stored && tags.canAdd);
    addStartTag->setToolTip(stored ? plainText::toolTip(QString::fromStdString(tags.addHelp)) : QString());
    if (!addStartTag->isEnabled()) {
        // A picker that can no longer be used closes any list it has open.
        picker->dismiss();
    }
    picker->refresh();
    redrawStartTags();
    const auto& message = section->scheduleError();
    // The error shows only for a stored routine, and only when there is a message.
    error->setVisible(stored && message.has_value());
    error->setText(QString::fromStdString(message.value_or(std::string())));
    redrawRows();
}

void ScheduleSectionView::redrawStartTags()
{
    const auto& tags = section->startTags();
    const bool stored = section->mode() == ScheduleSectionPresenter::Mode::storedRoutine;
    // With no assigned tags the title, intro and chips are all hidden.
    startTagBlock->setVisible(stored && !tags.assigned.empty());
    // The intro text is set on every redraw, even when the chips stay as they are.
    startTagIntro->setText(QString::fromStdString(section->startTagIntro()));
    // A chip is rebuilt only when the tags change: one of them may hold the button being clicked.
    if (tags.assigned == shownChips) {
        return;
    }
    shownChips = tags.assigned;
    // takeAt(0) returns null once the layout is empty; each item and its chip widget are deleted.
    while (QLayoutItem* item = chips->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    for (const TagInfo& tag : tags.assigned) {
        auto* chip = new QFrame(startTagBlock);
        chip->setObjectName(QStringLiteral("startTagChip"));
        chip->setStyleSheet(QStringLiteral("#startTagChip { background: palette(base); border-radius: 8px; }"));
        const QString name = QString::fromStdString(tag.name);
        chip->setToolTip(plainText::toolTip(name));
        auto* chipLayout = new QHBoxLayout(chip);
        chipLayout->setContentsMargins(10, 7, 10, 7);
        chipLayout->setSpacing(8);
        auto* symbol = plainText::label(chip);
        symbol->setPixmap(symbolIcon(QStringLiteral("tag.fill"), secondary).pixmap(14, 14));
        chipLayout->addWidget(symbol);
        // Names that share their start keep their ends in sight.
        chipLayout->addWidget(new ElidedLabel(name, Qt::ElideMiddle, chip), 1);
        chipLayout->addSpacing(4);
        auto* removeTag = new QToolButton(chip);
        removeTag->setAutoRaise(true);
        removeTag->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), secondary));
        removeTag->setToolTip(
            plainText::toolTip(QString::fromStdString(ScheduleSectionPresenter::removeStartTagHelp(tag))));
        // The id is copied into the lambda, since the tag list it was read from may be replaced
        // before the click.
        const std::uint32_t id = tag.id;
        connect(removeTag, &QToolButton::clicked, this, [this, id] {
            // No request is made if the presenter has no remove action set.
            if (section->startTags().requestRemove) {
                section->startTags().requestRemove(id);
            }
        });
        chipLayout->addWidget(removeTag);
        chips->addWidget(chip);
    }
}

void ScheduleSectionView::redrawRows()
{
    // A copy, so the list stays fixed while rows are removed, created and updated.
    const std::vector<ScheduledRoutine> schedules = section->routineSchedules();
    // First pass: each shown row whose id is no longer among the schedules is taken out of the
    // layout and forgotten.
    for (auto it = shownRows.begin(); it != shownRows.end();) {
        const bool kept = std::any_of(schedules.begin(), schedules.end(),
            [&](const ScheduledRoutine& schedule) { return schedule.id == it->first; });
        if (kept) {
            ++it;
        } else {
            listLayout->removeWidget(it->second);
            // deleteLater waits until control is back in the event loop, so a row whose own signal
            // led to this redraw is not destroyed inside that signal.
            it->second->deleteLater();
            it = shownRows.erase(it);
        }
    }
    // Second pass: each schedule's row is put at its schedule's index; with rows A, B shown and
    // schedules B, A, B goes to 0 and A to 1.
    int position = 0;
    for (const ScheduledRoutine& schedule : schedules) {
        ScheduleCompactRow* shown = row(schedule.id);
        if (!shown) {
            // A new row gets its own presenter, built from the schedule, that schedule's row
            // actions and the section's clock.
            shown = new ScheduleCompactRow(
                ScheduleRowPresenter(schedule, section->rowActions(schedule.id), section->clock()), this);
            shownRows[schedule.id] = shown;
        } else {
            shown->setSchedule(schedule);
            // An existing row is taken out first so that inserting it at its position moves it
            // instead of adding it twice.
            listLayout->removeWidget(shown);
        }
        listLayout->insertWidget(position++, shown);
    }
}

} // namespace tavrik
