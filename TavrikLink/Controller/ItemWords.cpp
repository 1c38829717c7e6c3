/*
 * Builds the short names that change messages use for a tag, routine or schedule, each with its
 * text set in curly double quotes.
 */
#include "TavrikLink/Controller/ItemWords.hpp"

namespace tavrik {

std::string ItemWords::quoted(std::string_view text)
{
    return "\u201c" + std::string(text) + "\u201d";
}

std::string ItemWords::tag(const TagInfo& tag)
{
    return "tag " + quoted(tag.name);
}

std::string ItemWords::routine(std::string_view label)
{
    return "routine " + quoted(label);
}

std::string ItemWords::schedule(const ScheduledRoutine& schedule)
{
    return "schedule of " + quoted(schedule.routineName()) + " at " + schedule.timeText();
}

} // namespace tavrik
