#pragma once

#include "TavrikCore/Model/RoutineModels.hpp"

#include <cstddef>

namespace tavrik {

// A routine edit made against `base` (the routine as the device held it when the user made the
// edit) and brought onto `current` (what the device holds now). What the edit changed is taken
// over: the title, the start tags, each field of a step or group it changed, the nodes it added
// and removed and, when it moved nodes, its order of the nodes that are still there (nodes only
// `current` holds follow them). Everything else stays as `current` has it.
struct ReplayedRoutineEdit {
    RoutineDetailModel routine;
    // Steps and groups the edit changed that `current` no longer holds: those changes are lost.
    std::size_t lostNodes = 0;
    // Whether `routine` holds the steps and groups `current` holds, each where it stands there: the
    // edit changed what they say, and maybe the title and start tags, and nothing else.
    bool placesKept = false;
};

ReplayedRoutineEdit replayRoutineEdit(
    const RoutineDetailModel& base, const RoutineDetailModel& edited, const RoutineDetailModel& current);

} // namespace tavrik
