#pragma once

#include "TavrikCore/Routine/RoutineDraft.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tavrik {

// The routine draft the window shows, shared by the window's state, the routine pane and its step
// list: copying it copies a pointer, so a change of the window that leaves the draft alone costs
// nothing however many steps the routine has. A change of the draft makes a draft of its own for
// the one who changes it; everyone else keeps what they had. What is worked out from a draft once
// (its signature) is kept with it, and may be worked out on another thread.
class SharedRoutineDraft {
public:
    // The empty draft, normalised.
    SharedRoutineDraft();
    // Implicit: a draft is given wherever a shared one is asked for.
    SharedRoutineDraft(RoutineDraft draft);

    const RoutineDraft& get() const { return held->draft; }
    const RoutineDraft& operator*() const { return held->draft; }
    const RoutineDraft* operator->() const { return &held->draft; }
    // The draft to change: a copy first when anyone else holds it too.
    RoutineDraft& edit();
    // Whether both hold the very same draft, which is then equal without looking.
    bool sharesWith(const SharedRoutineDraft& other) const { return held == other.held; }
    // What is read of the whole draft, each worked out once per draft: RoutineDraft's
    // syncSignature, rootEntries, isValid and totalSeconds.
    std::int64_t syncSignature() const;
    const std::vector<RoutineDraftRootEntry>& rootEntries() const;
    bool isValid() const;
    std::int64_t totalSeconds() const;
    // Works all of them out now (on a worker, before the draft is handed over).
    void workOutEverything() const;

    friend bool operator==(const SharedRoutineDraft& lhs, const SharedRoutineDraft& rhs)
    {
        return lhs.sharesWith(rhs) || lhs.held->draft == rhs.held->draft;
    }
    friend bool operator==(const SharedRoutineDraft& lhs, const RoutineDraft& rhs) { return lhs.held->draft == rhs; }

private:
    struct Held {
        explicit Held(RoutineDraft draft)
            : draft(std::move(draft))
        {
        }
        RoutineDraft draft;
        mutable std::once_flag signed_;
        mutable std::int64_t signature = 0;
        mutable std::once_flag ordered;
        mutable std::vector<RoutineDraftRootEntry> entries;
        mutable std::once_flag checked;
        mutable bool valid = false;
        mutable std::once_flag summed;
        mutable std::int64_t seconds = 0;
    };
    std::shared_ptr<Held> held;
};

} // namespace tavrik
