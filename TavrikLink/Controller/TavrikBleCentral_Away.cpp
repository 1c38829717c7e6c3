#include "TavrikLink/Controller/TavrikBleCentral.hpp"

#include "TavrikCore/Routine/RoutineConversions.hpp"
#include "TavrikCore/Routine/RoutineEditReplay.hpp"

#include <algorithm>
#include <utility>

namespace tavrik {

void TavrikBleCentral::holdEditsWhileAway()
{
    if (away_ || !hasLoadedData_ || isReviewDemo_ || isPreparingForTermination_) {
        return;
    }
    away_ = AwayEdits { routineDetails_, {} };
}

bool TavrikBleCentral::holdWhileAway(AtomicCommandChannel channel, std::string key, std::function<void()> apply)
{
    if (!away_) {
        return false;
    }
    std::vector<HeldEdit>& edits = away_->edits;
    std::erase_if(edits, [&](const HeldEdit& edit) { return edit.key == key; });
    edits.push_back({ channel, std::move(key), std::move(apply) });
    return true;
}

bool TavrikBleCentral::holdRoutineSave(std::uint32_t id, const RoutineDraft& draft)
{
    const auto base = away_->routineDetails.find(id);
    if (base == away_->routineDetails.end()) {
        return false;
    }
    RoutineDetailModel edited = routineDetail(id, draft.label, draft);
    return holdWhileAway(AtomicCommandChannel::routine, "routine:" + std::to_string(id),
        [this, id, base = base->second, edited = std::move(edited)] {
            const auto current = routineDetails_.find(id);
            if (current == routineDetails_.end()) {
                tellHeldEditNotSaved(
                    AtomicCommandChannel::routine, "routine " + std::to_string(id) + " is no longer on Tavrik");
                return;
            }
            const ReplayedRoutineEdit replayed = replayRoutineEdit(base, edited, current->second);
            if (replayed.routine.syncSignature() != current->second.syncSignature()) {
                updateRoutine(id, RoutineDraft(replayed.routine, random));
            }
            if (replayed.lostNodes > 0) {
                tellHeldEditNotSaved(AtomicCommandChannel::steps,
                    std::to_string(replayed.lostNodes) + " edited steps or groups of routine " + std::to_string(id)
                        + " are no longer on Tavrik");
            }
        });
}

void TavrikBleCentral::applyHeldEdits()
{
    if (!away_) {
        return;
    }
    const std::vector<HeldEdit> edits = std::move(away_->edits);
    away_.reset();
    if (!edits.empty()) {
        appendLog("Sending the changes made while Tavrik was away", true);
    }
    for (const HeldEdit& edit : edits) {
        edit.apply();
    }
}

void TavrikBleCentral::giveUpHeldEdits()
{
    if (!away_) {
        return;
    }
    const std::vector<HeldEdit> edits = std::move(away_->edits);
    away_.reset();
    for (const HeldEdit& edit : edits) {
        tellHeldEditNotSaved(edit.channel, "not sent: " + edit.key);
    }
}

void TavrikBleCentral::tellHeldEditNotSaved(AtomicCommandChannel channel, const std::string& why)
{
    appendLog(std::string(saveFailureMessage(channel)) + " (" + why + ")", true);
    if (channel == AtomicCommandChannel::settings) {
        publish(settingsError_, std::optional(std::string(saveFailureMessage(channel))),
            &TavrikBleCentral::settingsErrorChanged);
    } else {
        reportUnsavedCommand(channel);
    }
}

void TavrikBleCentral::reportKeptEdits()
{
    for (const AtomicCommandChannel channel : refusedSavesWaiting_) {
        if (channel == AtomicCommandChannel::settings) {
            publish(settingsError_, std::optional(std::string(saveFailureMessage(channel))),
                &TavrikBleCentral::settingsErrorChanged);
        } else {
            reportUnsavedCommand(channel);
        }
    }
}

} // namespace tavrik
