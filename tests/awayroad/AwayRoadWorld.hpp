#pragma once

#include "TavrikCore/Routine/RoutineDraft.hpp"
#include "TavrikLink/Controller/TavrikBleCentral.hpp"
#include "TavrikLink/Support/KeyValueStore.hpp"
#include "tests/awayroad/AwayRoadModel.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/support/ManualScheduler.hpp"
#include "tests/support/SequenceRandomSource.hpp"
#include "tests/support/qt/FakeBleCentral.hpp"
#include "tests/support/qt/FakeTavrik.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrik::test {

// The program's controller on virtual time beside a fake Tavrik that keeps what it is told, as the
// device does. The device can stop hearing (taking a few more commands first, their answers sent or
// lost), go out of reach, change its own data meanwhile and come back.
class AwayRoadWorld {
public:
    AwayRoadWorld();
    ~AwayRoadWorld();
    AwayRoadWorld(const AwayRoadWorld&) = delete;
    AwayRoadWorld& operator=(const AwayRoadWorld&) = delete;

    ManualScheduler scheduler;
    FakeBleCentral central { scheduler };
    ManualClock clock;
    SequenceRandomSource random;
    InMemoryKeyValueStore defaults;
    std::unique_ptr<FakeTavrik> device;
    std::unique_ptr<TavrikBleCentral> controller;

    // What becomes of the commands the device is sent from now on.
    struct Hearing {
        bool hears = true;
        // Deaf, it still takes this many more, then nothing.
        int takes = 0;
        // Whether it answers those it takes.
        bool answersTaken = false;
        // What it does not take is lost; otherwise it is taken, in order, once it hears again.
        bool loses = true;
    };
    void setHearing(Hearing hearing);

    // The window's ids of the items the model names, as the window gave them.
    std::vector<std::uint32_t> tagIds;
    std::vector<std::uint32_t> routineIds;
    std::vector<std::uint32_t> scheduleIds;
    // While the device is away, the routines as an editor left open on each holds it: what the
    // window showed last, with the user's edits since.
    std::map<std::uint32_t, RoutineDraft> openEditors;
    // What the device made of its own while away.
    std::vector<TagInfo> ownTags;
    std::vector<RoutinePayload> ownRoutines;
    std::vector<ScheduledRoutine> ownSchedules;

    bool away() const { return isAway; }
    void goAway();
    // The device hears again and, when away, comes back into reach; time runs until the window has
    // read its data, brought back what was held and heard every answer. A load that stalled on a
    // deaf device is tried again, as the user would.
    void comeBackAndSettle();

    // The schedule's row as the window shows it now: the device numbers a new schedule itself, and
    // its answer may give the row another id than the window first gave it.
    std::uint32_t scheduleId(std::size_t schedule, const AwayRoadModel& model);
    // The routine as the user edits it now: the window's, or the open editor's while away.
    RoutineDraft draftOf(std::uint32_t id);
    void keepDraft(std::uint32_t id, const RoutineDraft& draft);

    // The device's next free id among its tags, routines or schedules.
    std::uint32_t freeTagId() const;
    std::uint32_t freeRoutineId() const;
    std::uint32_t freeScheduleId() const;

private:
    Hearing hearing;
    bool isAway = false;
    // What a deaf device that does not lose it will take once it hears again.
    std::vector<std::pair<std::string, std::string>> backlog;
    std::vector<Json> answer(const std::string& channel, const std::string& command);
};

// Whether, once the device is back and every answer is in, the device and the window hold what the
// user did: each change on the item it was made on, or told by name as not saved; nothing of the
// device's own changed that the user did not touch; no item twice; the window showing what the
// device holds. Gives what is wrong, one line each.
std::vector<std::string> awayRoadFaults(const AwayRoadModel& model, const AwayRoadWorld& world);

} // namespace tavrik::test
