#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tavrik::test {

// What the user meant, item by item, whatever ids the window or the device gave: a plain record of
// what was done, written without the program's replay in mind. An item is named by its place in its
// list (its handle); the first ones are those the device held when the window loaded it.
struct AwayRoadModel {
    struct Tag {
        std::string uid;
        std::string name;
        // Every name it had: a change may be told by the old one.
        std::vector<std::string> names;
        // The device's id of a tag it held from the start; none for one the user added.
        std::optional<std::uint32_t> original {};
        bool touched = false;
        bool deleted = false;
        // The device renamed or deleted it of its own while away.
        std::optional<std::string> renamedByDevice {};
        bool deletedByDevice = false;
        // Some step or start tag of the user's named it: the device leaves it alone.
        bool referenced = false;
    };
    struct Step {
        std::string instruction;
        std::optional<std::size_t> tag {};
    };
    struct Routine {
        std::string label;
        std::vector<std::string> labels;
        std::vector<Step> steps;
        std::optional<std::size_t> startTag {};
        std::optional<std::uint32_t> original {};
        // What of it the user changed: the device's own changes stand where the user changed nothing.
        bool labelTouched = false;
        bool contentTouched = false;
        bool deleted = false;
        std::optional<std::string> renamedByDevice {};
        bool deletedByDevice = false;
        bool touched() const { return labelTouched || contentTouched || deleted; }
    };
    struct Schedule {
        std::size_t routine = 0;
        std::int64_t hour = 8;
        std::int64_t minute = 0;
        std::optional<std::uint32_t> original {};
        bool touched = false;
        bool deleted = false;
    };
    // Where the device stands.
    enum class Link { hearing, deaf, away };

    std::vector<Tag> tags;
    std::vector<Routine> routines;
    std::vector<Schedule> schedules;
    Link link = Link::hearing;
    // A deaf device loses what it is sent, or takes it once it hears again; since when it is deaf.
    bool loses = false;
    std::chrono::milliseconds deafFor {};
    // Since the user's last change: a device that lost it hears again only once the window has
    // waited out its bound, as one that answered a later command would have answered it too.
    std::chrono::milliseconds quietFor {};
    // The window's answer bound: a device that lost what it was sent hears again only past it, as
    // one that answered a later command would have answered the lost one too.
    static constexpr std::chrono::milliseconds answerBound { 10'000 };
    // The bound with the debounce an edit waits out before it goes.
    static constexpr std::chrono::milliseconds lostChangeSettled { 11'000 };
    // Numbers new names, instructions and UIDs apart.
    int counter = 0;
    // How many items the device gained of its own, to name them apart.
    int gained = 0;
    // The device gave "Evening" a schedule of its own: the user deleting it would take that along.
    bool deviceScheduledEvening = false;

    // The device as the window first loads it.
    static AwayRoadModel initial();

    std::string nextName(const char* stem) { return std::string(stem) + " " + std::to_string(++counter); }
    // The tags a step or start tag may name now.
    std::vector<std::size_t> usableTags() const;
    std::vector<std::size_t> liveRoutines() const;
    std::vector<std::size_t> liveSchedules() const;
    // Whether a routine the user has not deleted names the tag.
    bool tagInUse(std::size_t tag) const;
    // Whether a tag or routine has had that name: a name drawn earlier may meet one given since, once
    // the commands between are shrunk away.
    bool tagNamed(const std::string& name) const;
    bool routineTitled(const std::string& label) const;
    // Whether a routine the user has not deleted starts with the tag.
    bool startsRoutine(std::size_t tag) const;
    // A routine the user deletes takes its schedules with it.
    void deleteRoutine(std::size_t routine);
};

} // namespace tavrik::test
