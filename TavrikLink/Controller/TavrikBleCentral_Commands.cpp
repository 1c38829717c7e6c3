#include "TavrikLink/Controller/TavrikBleCentral.hpp"

#include <algorithm>

namespace tavrik {

template <class Item>
void TavrikBleCentral::keepUnansweredEdits(
    AtomicCommandChannel channel, std::vector<Item>& answer, const std::vector<Item>& shown)
{
    commandPath_.answered(channel);
    if (holdsEditsOnScreen()) {
        // The edits held since the device fell silent go over what it sends once its data are read
        // again: until then the window shows them, not a late answer to what came before.
        answer = shown;
        return;
    }
    keepShownItems(answer, shown, [&](std::uint32_t id) { return commandPath_.isAwaitingAnswer(channel, id); });
}

template <class Item>
void TavrikBleCentral::keepShownItems(
    std::vector<Item>& answer, const std::vector<Item>& shown, const std::function<bool(std::uint32_t)>& kept)
{
    const auto isShown = [&](std::uint32_t id) {
        return std::any_of(shown.begin(), shown.end(), [id](const Item& item) { return item.id == id; });
    };
    // Deleted here, not yet there.
    std::erase_if(answer, [&](const Item& item) { return kept(item.id) && !isShown(item.id); });
    for (const Item& item : shown) {
        if (!kept(item.id)) {
            continue;
        }
        const auto sent
            = std::find_if(answer.begin(), answer.end(), [&](const Item& other) { return other.id == item.id; });
        if (sent == answer.end()) {
            answer.push_back(item);
        } else {
            *sent = item;
        }
    }
}

template void TavrikBleCentral::keepUnansweredEdits<TagInfo>(
    AtomicCommandChannel, std::vector<TagInfo>&, const std::vector<TagInfo>&);
template void TavrikBleCentral::keepUnansweredEdits<ScheduledRoutine>(
    AtomicCommandChannel, std::vector<ScheduledRoutine>&, const std::vector<ScheduledRoutine>&);
template void TavrikBleCentral::keepShownItems<TagInfo>(
    std::vector<TagInfo>&, const std::vector<TagInfo>&, const std::function<bool(std::uint32_t)>&);
template void TavrikBleCentral::keepShownItems<ScheduledRoutine>(
    std::vector<ScheduledRoutine>&, const std::vector<ScheduledRoutine>&, const std::function<bool(std::uint32_t)>&);
template void TavrikBleCentral::keepShownItems<RoutineSummary>(
    std::vector<RoutineSummary>&, const std::vector<RoutineSummary>&, const std::function<bool(std::uint32_t)>&);

AtomicCommandChannel TavrikBleCentral::errorPlace(AtomicCommandChannel channel)
{
    return channel == AtomicCommandChannel::steps || channel == AtomicCommandChannel::groups
        ? AtomicCommandChannel::routine
        : channel;
}

const std::optional<std::string>& TavrikBleCentral::errorShownFor(AtomicCommandChannel channel) const
{
    switch (errorPlace(channel)) {
    case AtomicCommandChannel::schedule:
        return scheduleError_;
    case AtomicCommandChannel::tag:
        return tagError_;
    case AtomicCommandChannel::settings:
        return settingsError_;
    case AtomicCommandChannel::routine:
    case AtomicCommandChannel::steps:
    case AtomicCommandChannel::groups:
        break;
    }
    return routineError_;
}

void TavrikBleCentral::noteShownRefusal(AtomicCommandChannel channel)
{
    if (const std::optional<std::string>& shown = errorShownFor(channel)) {
        shownRefusals_[errorPlace(channel)] = *shown;
    }
}

void TavrikBleCentral::clearErrorAnswered(AtomicCommandChannel channel)
{
    const AtomicCommandChannel place = errorPlace(channel);
    if (const auto refusal = shownRefusals_.find(place); refusal != shownRefusals_.end()) {
        // The refusal of a scan asked for while the data are read stands in for it until they are in.
        if (errorShownFor(place) == refusal->second
            || (place == AtomicCommandChannel::tag && tagError_ == scanWhileConnectingRefusal)) {
            return;
        }
        // Another text took its place.
        shownRefusals_.erase(refusal);
    }
    setErrorShownFor(place, std::nullopt);
}

void TavrikBleCentral::setErrorShownFor(AtomicCommandChannel channel, std::optional<std::string> error)
{
    switch (errorPlace(channel)) {
    case AtomicCommandChannel::schedule:
        setScheduleError(std::move(error));
        break;
    case AtomicCommandChannel::tag:
        setTagError(std::move(error));
        break;
    case AtomicCommandChannel::settings:
        publish(settingsError_, std::move(error), &TavrikBleCentral::settingsErrorChanged);
        break;
    case AtomicCommandChannel::routine:
    case AtomicCommandChannel::steps:
    case AtomicCommandChannel::groups:
        setRoutineError(std::move(error));
        break;
    }
}

void TavrikBleCentral::showSaveFailure(AtomicCommandChannel channel)
{
    setErrorShownFor(channel, std::string(saveFailureMessage(channel)));
}

void TavrikBleCentral::logNotSent(const AtomicCommand& command)
{
    appendLog(std::string(saveFailureMessage(command.channel)) + " (not sent: " + std::string(rawValue(command.channel))
            + ":" + command.command + ")",
        true);
}

bool TavrikBleCentral::isDeviceAttached() const
{
    return isConnected_ && link().attached();
}

void TavrikBleCentral::persist(AtomicCommandChannel channel, const PersistId& id,
    const std::vector<std::string>& commands, bool debounce, const std::optional<std::string>& attribute)
{
    const std::string key = CommandPath::key(channel, id);
    // The demo's edits stay in the window, also those committed as its data leave.
    if (isReviewDemo_ || dataDevice_ == demoData) {
        return;
    }
    // A new schedule's create names no id: the one the window gave it goes with the command.
    const auto command = [&](const std::string& text) {
        const bool adds = channel == AtomicCommandChannel::schedule && text.starts_with("create ")
            && std::holds_alternative<std::uint32_t>(id);
        return AtomicCommand { channel, text, dataDevice_.value_or(std::string()),
            adds ? std::optional(std::get<std::uint32_t>(id)) : std::nullopt };
    };
    // What went for a routine marks it as the user's: a delete the device left unanswered finds it
    // by these, under an id the device may have given another routine meanwhile.
    if (channel == AtomicCommandChannel::routine || channel == AtomicCommandChannel::steps
        || channel == AtomicCommandChannel::groups) {
        for (const std::string& text : commands) {
            if (const std::optional<std::uint32_t> routine = commandRoutineId(channel, text)) {
                sentRoutineMarks_[*routine].addCommand(channel, text);
            }
        }
    }
    // Made on the data of a device that is away, whatever the operation: kept for its return.
    if (heldEdits_.holding()) {
        std::vector<CommandPath::Unanswered> held;
        held.reserve(commands.size());
        for (const std::string& text : commands) {
            held.push_back({ CommandPath::Request::edit, channel, commandItemId(command(text)), {}, text });
        }
        holdUnansweredEdits(held);
        return;
    }
    // The user edits where a refusal is shown: the next answer may clear it.
    shownRefusals_.erase(errorPlace(channel));
    publish(deviceRefusal_, std::nullopt, &TavrikBleCentral::deviceRefusalChanged);
    noteEditDuringLoad(channel, id);
    if (!debounce) {
        // A whole-item edit supersedes a pending edit of the same item.
        commandPath_.forget(key);
        for (const std::string& text : commands) {
            sendOrQueue(command(text));
        }
        return;
    }
    commandPath_.debounce(key, attribute, channel, commands, dataDevice_.value_or(std::string()));
}

void TavrikBleCentral::sendOrQueue(const AtomicCommand& command)
{
    if (isReviewDemo_) {
        return;
    }
    // Nothing goes out after the device was told to let go: it waits, to be held or told.
    if (linkEnd_.isLettingGo()) {
        commandPath_.enqueue(command);
        return;
    }
    // An edit of imported data waits for the device to take the restore: should it not, the edit goes
    // with the imported data rather than to the device's own item of that id.
    if (isDeviceAttached() && sessionMode_ != SyncMode::restore) {
        // Behind an edit that waits to be sent again, so edits reach the device in the order they were made.
        commandPath_.enqueue(command);
        commandPath_.deliverQueued();
        // A group command stopped by the version gate counts as handled here.
        if (commandPath_.queued().empty()) {
            renewBaseline();
            setSyncStage(SyncStage::completed());
        } else if (commandPath_.queued().size() > 1) {
            // Not even tried: an earlier edit still blocks the way.
            reportUnsavedCommand(command.channel);
            refusedSavesWaiting_.insert(command.channel);
        }
        clearDeliveredSaveFailures();
        return;
    }
    commandPath_.enqueue(command);
    claims_.take(LinkClaim::commandConnection);
    if (!sessionMode_) {
        startCommandConnection();
    }
}

CommandPath::Sent TavrikBleCentral::sendCommandOnLink(const AtomicCommand& command)
{
    // An edit goes to the device whose data it was made on, never to another one that is attached.
    if (const std::optional<std::string> attached = attachedDevice();
        attached && !command.device.empty() && *attached != command.device) {
        keepForItsDevice(command);
        return CommandPath::Sent::dropped;
    }
    if (command.channel == AtomicCommandChannel::groups
        && (!deviceSyncDataVersion_ || *deviceSyncDataVersion_ < routineGroupsSyncDataVersion)) {
        setRoutineError("Update Tavrik firmware before editing groups.");
        return CommandPath::Sent::dropped;
    }
    if (link().sendCommand(rawValue(command.channel), command.command)) {
        return CommandPath::Sent::accepted;
    }
    reportUnsavedCommand(command.channel);
    refusedSavesWaiting_.insert(command.channel);
    return CommandPath::Sent::refused;
}

void TavrikBleCentral::clearDeliveredSaveFailures()
{
    const std::vector<AtomicCommand>& queued = commandPath_.queued();
    std::erase_if(refusedSavesWaiting_, [&](AtomicCommandChannel channel) {
        if (std::any_of(queued.begin(), queued.end(),
                [&](const AtomicCommand& command) { return command.channel == channel; })) {
            return false;
        }
        // Its refused edits reached the device after all: the failure no longer holds.
        if (errorShownFor(channel) == saveFailureMessage(channel)) {
            setErrorShownFor(channel, std::nullopt);
        }
        return true;
    });
}

void TavrikBleCentral::sendWaitingEdits()
{
    if (!isDeviceAttached()) {
        return;
    }
    deliverQueuedCommands();
    commandPath_.flushAll();
}

void TavrikBleCentral::reportUnsavedCommand(AtomicCommandChannel channel)
{
    if (channel == AtomicCommandChannel::settings) {
        appendLog(std::string(saveFailureMessage(channel)), true);
    }
    showSaveFailure(channel);
}

void TavrikBleCentral::deliverQueuedCommands()
{
    commandPath_.deliverQueued();
    clearDeliveredSaveFailures();
}

void TavrikBleCentral::dropQueuedCommands()
{
    const std::vector<AtomicCommand> dropped = commandPath_.takeQueued();
    // Given up, not delivered: their failures stay shown.
    refusedSavesWaiting_.clear();
    for (const AtomicCommand& command : dropped) {
        logNotSent(command);
        showSaveFailure(command.channel);
    }
}

void TavrikBleCentral::sendAtomicCommandsIfNeeded()
{
    if (!isDeviceAttached() || commandPath_.queued().empty()) {
        return;
    }
    deliverQueuedCommands();
    if (pendingRoutineCommand_) {
        claims_.take(LinkClaim::commandConnection);
        sendPendingRoutineCommand();
    } else {
        claims_.set(LinkClaim::commandConnection,
            pendingClockCommand_ || wifiRequests_.isBusy() || !commandPath_.queued().empty());
    }
    if (pendingClockCommand_) {
        sendPendingClockCommandIfNeeded();
    }
    if (wifiRequests_.hasHeld()) {
        sendPendingWifiRequestIfNeeded();
    }
    finishControlSessionIfIdle();
}

} // namespace tavrik
