#pragma once

#include "TavrikCore/Model/ScheduleModels.hpp"
#include "TavrikCore/Model/TagModels.hpp"

#include <string>
#include <string_view>

namespace tavrik {

// How the window names an item when it tells of a change made on it: tag “Desk”, routine
// “Morning”, schedule of “Morning” at 08:30.
struct ItemWords {
    static std::string quoted(std::string_view text);
    static std::string tag(const TagInfo& tag);
    static std::string routine(std::string_view label);
    static std::string schedule(const ScheduledRoutine& schedule);
};

} // namespace tavrik
