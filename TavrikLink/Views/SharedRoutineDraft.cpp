/*
 * Shares one draft among copies and works out each derived value at most once per draft. Each
 * value has its own once_flag, so it may be computed from any thread.
 */
#include "TavrikLink/Views/SharedRoutineDraft.hpp"

namespace tavrik {

SharedRoutineDraft::SharedRoutineDraft()
{
    // Every default-built instance shares one normalised empty draft, built once, so no allocation
    // is made.
    static const std::shared_ptr<Held> empty = std::make_shared<Held>(RoutineDraft().normalizedHierarchy());
    held = empty;
}

SharedRoutineDraft::SharedRoutineDraft(RoutineDraft draft)
    : held(std::make_shared<Held>(std::move(draft)))
{
}

RoutineDraft& SharedRoutineDraft::edit()
{
    // What was worked out from the draft no longer holds once it changes.
    held = std::make_shared<Held>(held.use_count() == 1 ? std::move(held->draft) : held->draft);
    return held->draft;
}

std::int64_t SharedRoutineDraft::syncSignature() const
{
    std::call_once(held->signed_, [this] { held->signature = held->draft.syncSignature(); });
    return held->signature;
}

const std::vector<RoutineDraftRootEntry>& SharedRoutineDraft::rootEntries() const
{
    std::call_once(held->ordered, [this] { held->entries = held->draft.rootEntries(); });
    return held->entries;
}

bool SharedRoutineDraft::isValid() const
{
    std::call_once(held->checked, [this] { held->valid = held->draft.isValid(); });
    return held->valid;
}

std::int64_t SharedRoutineDraft::totalSeconds() const
{
    std::call_once(held->summed, [this] { held->seconds = held->draft.totalSeconds(); });
    return held->seconds;
}

void SharedRoutineDraft::workOutEverything() const
{
    syncSignature();
    rootEntries();
    isValid();
    totalSeconds();
}

} // namespace tavrik
