/*
 * Drives a stateful rapidcheck test of edits made in a window while its link to a device breaks,
 * and of what the device changes on its own meanwhile. Each command is drawn from an
 * AwayRoadModel, checked against it, applied to it, and run against an AwayRoadWorld that holds
 * the controller, a simulated device and a scheduler. User commands go through the controller;
 * link commands change whether the device hears; device commands edit the device's data directly.
 * walkTheAwayRoad runs one drawn sequence, replays it on a model copy, brings the device back, and
 * fails with awayRoadFaults plus the device's received commands and the log. walk runs that
 * property for one seed, and the gtest cases spread it over fixed seeds and an optional longer
 * run.
 */
#include "tests/awayroad/AwayRoadWorld.hpp"

#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tavrik::test {
namespace {

using namespace std::chrono_literals;
using Model = AwayRoadModel;
using Link = Model::Link;
using Command = rc::state::Command<Model, AwayRoadWorld>;

// A command not valid for the model is drawn again. (RC_PRE captures its expression, which would
// evaluate every operand of a condition that guards the next.)
void require(bool valid)
{
    RC_PRE(valid);
}

// Picks one of the given handles; the command that draws from none is not valid now.
std::optional<std::size_t> pick(const std::vector<std::size_t>& from)
{
    // With no handle to choose from, the result is empty, and every caller's precondition then
    // discards the command.
    if (from.empty()) {
        return std::nullopt;
    }
    // rapidcheck's inRange excludes its upper bound, so the index always lies within the vector.
    return from[*rc::gen::inRange<std::size_t>(0, from.size())];
}

std::optional<std::size_t> pickOrNone(const std::vector<std::size_t>& from)
{
    // Yields no handle on an empty list and on a drawn 0 out of 0 to 2, so about a third of
    // nonempty draws still leave the item out.
    if (from.empty() || *rc::gen::inRange(0, 3) == 0) {
        return std::nullopt;
    }
    return pick(from);
}

std::string tagReference(const AwayRoadWorld& world, std::optional<std::size_t> tag)
{
    // Turns a model tag index into the device id the world recorded for it, as text, or an empty
    // string when no tag was drawn.
    return tag ? std::to_string(world.tagIds.at(*tag)) : std::string();
}

// --- What the user does ---

struct AddTag final : Command {
    std::string name;
    std::string uid;
    explicit AddTag(const Model& model)
    {
        // Names are drawn on a copy so that generating the command leaves the model it was given
        // untouched; apply then advances the counter on the real model.
        Model next = model;
        name = next.nextName("Gate");
        uid = "0B " + std::to_string(next.counter);
    }
    // The name must still be free when the command runs, which can differ from when it was drawn
    // once shrinking drops earlier commands.
    void checkPreconditions(const Model& model) const override { require(!model.tagNamed(name)); }
    void apply(Model& model) const override
    {
        // quietFor counts the time since the user last changed something; every user change resets
        // it, and HearAgain and the end of the walk wait on it.
        model.quietFor = {};
        ++model.counter;
        // The tag is appended at the same index as the id run pushes onto world.tagIds, so a model
        // tag index doubles as an index into tagIds.
        model.tags.push_back({ uid, name, { name }, std::nullopt, true });
    }
    void run(const Model&, AwayRoadWorld& world) const override
    {
        const std::optional<std::uint32_t> id = world.controller->createTag(name, uid);
        // A refused tag would leave tagIds one short and break the index match every later command
        // relies on.
        RC_ASSERT(id.has_value());
        world.tagIds.push_back(*id);
    }
    void show(std::ostream& out) const override { out << "Add tag " << name << " (" << uid << ")"; }
};

struct RenameTag final : Command {
    std::optional<std::size_t> tag;
    std::string name;
    explicit RenameTag(const Model& model)
    {
        // Drawn from the usable tags now, but checked again below, because a shrunk sequence can
        // replay it against a model where that tag is gone.
        tag = pick(model.usableTags());
        Model next = model;
        name = next.nextName("Gate");
    }
    void checkPreconditions(const Model& model) const override
    {
        // The bounds check comes first so the later terms never index past the vector.
        require(tag && *tag < model.tags.size() && !model.tags[*tag].deleted && !model.tagNamed(name));
    }
    void apply(Model& model) const override
    {
        model.quietFor = {};
        ++model.counter;
        Model::Tag& renamed = model.tags[*tag];
        renamed.name = name;
        // Every name the tag has ever had is kept, not only the current one.
        renamed.names.push_back(name);
        // touched marks a tag the user changed, which keeps DeviceRenamesTag and
        // DeviceDeletesShelf away from it.
        renamed.touched = true;
    }
    void run(const Model&, AwayRoadWorld& world) const override
    {
        // The controller is given the device id that tagIds holds at the model's index.
        world.controller->updateTag(world.tagIds.at(*tag), name);
    }
    void show(std::ostream& out) const override { out << "Rename tag #" << *tag << " " << name; }
};

struct DeleteTag final : Command {
    std::optional<std::size_t> tag;
    explicit DeleteTag(const Model& model) { tag = pick(model.usableTags()); }
    void checkPreconditions(const Model& model) const override
    {
        // Only a tag no routine uses can go, and only from the window's list, which is off screen
        // while the device is away.
        require(tag && *tag < model.tags.size() && !model.tags[*tag].deleted && !model.tagInUse(*tag)
            && model.link != Link::away);
    }
    void apply(Model& model) const override
    {
        model.quietFor = {};
        // The tag stays in the vector, only flagged, so the indices of later tags and of tagIds
        // still match.
        model.tags[*tag].deleted = true;
        model.tags[*tag].touched = true;
    }
    void run(const Model&, AwayRoadWorld& world) const override
    {
        RC_ASSERT(world.controller->deleteTag(world.tagIds.at(*tag)));
    }
    void show(std::ostream& out) const override { out << "Delete tag #" << *tag; }
};

struct AddRoutine final : Command {
    std::string label;
    std::vector<Model::Step> steps;
    std::optional<std::size_t> startTag;
    explicit AddRoutine(const Model& model)
    {
        Model next = model;
        label = next.nextName("Lunch");
        // Zero to two steps; a routine with no steps is allowed.
        const int count = *rc::gen::inRange(0, 3);
        for (int step = 0; step < count; ++step) {
            // The device takes no step without a tag.
            steps.push_back({ next.nextName("Step"), pick(model.usableTags()) });
        }
        // About a third of the time no start tag, and always none when no tag is usable.
        startTag = pickOrNone(model.usableTags());
    }
    void checkPreconditions(const Model& model) const override
    {
        // A routine's id is drawn from the device's routines, which are off screen while it is away.
        require(model.link != Link::away && !model.routineTitled(label));
        for (const Model::Step& step : steps) {
            // A step drawn while no tag was usable has no tag and rejects the whole command.
            require(step.tag && *step.tag < model.tags.size() && !model.tags[*step.tag].deleted);
        }
        // A start tag already starting another routine is refused, since a tag starts one routine
        // at most.
        require(!startTag
            || (*startTag < model.tags.size() && !model.tags[*startTag].deleted && !model.startsRoutine(*startTag)));
    }
    void apply(Model& model) const override
    {
        model.quietFor = {};
        // One for the label and one per step: as many names as the constructor drew on its copy.
        model.counter += 1 + static_cast<int>(steps.size());
        Model::Routine routine { label, { label }, steps, startTag, std::nullopt, true, true };
        model.routines.push_back(routine);
        for (const Model::Step& step : steps) {
            // referenced marks tags a routine has used, which keeps DeviceDeletesShelf from
            // deleting "Shelf" afterwards.
            if (step.tag) {
                model.tags[*step.tag].referenced = true;
            }
        }
        if (startTag) {
            model.tags[*startTag].referenced = true;
        }
    }
    void run(const Model&, AwayRoadWorld& world) const override
    {
        RoutineDraft draft;
        draft.label = label;
        for (const Model::Step& step : steps) {
            // The new step is found again by the id appendRootStep returned rather than assumed to
            // be the draft's last.
            const std::uint32_t added = draft.appendRootStep(world.random).stepId;
            RoutineStepDraft& made
                = *std::ranges::find_if(draft.steps, [&](const RoutineStepDraft& each) { return each.stepId == added; });
            made.instruction = step.instruction;
            // A step's tag goes to the device as the tag's id in text.
            made.tagId = tagReference(world, step.tag);
        }
        if (startTag) {
            // At most one start tag is sent, the device id of the drawn tag.
            draft.startTagIds = { world.tagIds.at(*startTag) };
        }
        const std::optional<std::uint32_t> id = world.controller->createRoutine(draft);
        // A refusal fails the walk with the controller's reason, or "(no error)" when it gives
        // none.
        if (!id) {
            RC_FAIL("the routine was refused: " + world.controller->routineError().value_or("(no error)"));
        }
        world.routineIds.push_back(*id);
    }
    void show(std::ostream& out) const override
    {
        out << "Add routine " << label << " with " << steps.size() << " steps";
        for (const Model::Step& step : steps) {
            out << " [" << step.instruction << (step.tag ? " on #" + std::to_string(*step.tag) : "") << "]";
        }
        if (startTag) {
            out << ", start tag #" << *startTag;
        }
    }
};

// One save of a routine's editor: a new title, a step added, a step's tag set, a start tag set or
// a step removed.
struct EditRoutine final : Command {
    // show prints these through an array in this same order, so a new kind must be added to both
    // at the same place.
    enum class Kind { retitle, addStep, setStepTag, setStartTag, removeStep };
    std::optional<std::size_t> routine;
    Kind kind = Kind::retitle;
    std::string text;
    // Used only by setStepTag and removeStep, and checked there against the routine's current step
    // count.
    std::size_t step = 0;
    std::optional<std::size_t> tag;
    // A title is typed with a pause, so its first part goes out on its own before the rest.
    std::string typedFirst;
    // The pause between the two halves of a typed title; run waits it out on the scheduler and
    // apply adds it to deafFor to match.
    static constexpr std::chrono::milliseconds typingPause { 300 };
    explicit EditRoutine(const Model& model)
    {
        // Mostly the routine just added, as a user goes on with what they made.
        const std::vector<std::size_t> live = model.liveRoutines();
        // Half the draws take the newest live routine, the others any live one; with none live the
        // command is discarded.
        routine = !live.empty() && *rc::gen::arbitrary<bool>() ? std::optional(live.back()) : pick(live);
        kind = *rc::gen::element(Kind::retitle, Kind::addStep, Kind::setStepTag, Kind::setStartTag, Kind::removeStep);
        Model next = model;
        // Only a retitle draws this first half, and it is drawn before text, so the two names
        // differ.
        if (kind == Kind::retitle) {
            typedFirst = next.nextName("Lunch");
        }
        text = next.nextName(kind == Kind::retitle ? "Lunch" : "Step");
        // 0 to 3, so edits on routines with fewer steps are discarded rather than clamped.
        step = *rc::gen::inRange<std::size_t>(0, 4);
        // The tag is drawn for every kind but read only by addStep, setStepTag and setStartTag.
        tag = pickOrNone(model.usableTags());
    }
    void checkPreconditions(const Model& model) const override
    {
        // The routine may no longer exist when a shrunk sequence is replayed, so bounds and
        // deletion are checked before anything reads it.
        require(routine && *routine < model.routines.size() && !model.routines[*routine].deleted);
        const Model::Routine& edited = model.routines[*routine];
        require(!tag || (*tag < model.tags.size() && !model.tags[*tag].deleted));
        if (kind == Kind::setStepTag || kind == Kind::removeStep) {
            // For example a routine with two steps accepts step 0 or 1 and discards a drawn 2 or
            // 3.
            require(step < edited.steps.size());
        }
        if (kind == Kind::retitle) {
            // Both halves of the title must be free, since the first is saved on its own before
            // the second.
            require(!model.routineTitled(typedFirst) && !model.routineTitled(text));
        }
        if (kind == Kind::setStepTag || kind == Kind::addStep) {
            // The device takes no step without a tag.
            require(tag.has_value());
        }
        if (kind == Kind::setStepTag) {
            // An edit that would set the tag the step already has is discarded, so every
            // setStepTag changes something.
            require(edited.steps[step].tag != tag);
        }
        if (kind == Kind::setStartTag) {
            // A tag starts one routine at most.
            require(edited.startTag != tag && (!tag || !model.startsRoutine(*tag)));
        }
    }
    void apply(Model& model) const override
    {
        model.quietFor = {};
        ++model.counter;
        Model::Routine& edited = model.routines[*routine];
        switch (kind) {
        // A retitle records both typed titles as names the routine has had, in the order they are
        // saved.
        case Kind::retitle:
            edited.label = text;
            edited.labels.push_back(typedFirst);
            edited.labels.push_back(text);
            edited.labelTouched = true;
            // deafFor grows by the pause because run lets that much scheduler time pass.
            model.deafFor += typingPause;
            // Returns before contentTouched, so a retitle marks only the label as changed.
            return;
        case Kind::addStep:
            edited.steps.push_back({ text, tag });
            break;
        case Kind::setStepTag:
            edited.steps[step].tag = tag;
            break;
        case Kind::setStartTag:
            edited.startTag = tag;
            break;
        case Kind::removeStep:
            edited.steps.erase(edited.steps.begin() + static_cast<std::ptrdiff_t>(step));
            break;
        }
        // Every kind but retitle reaches this line and marks the routine's content as changed.
        edited.contentTouched = true;
        // The tag drawn for a removeStep is not used, so it is not marked as referenced.
        if (tag && kind != Kind::removeStep) {
            model.tags[*tag].referenced = true;
        }
    }
    void run(const Model& model, AwayRoadWorld& world) const override
    {
        // Routine ids in the world sit at the model's routine index, as AddRoutine pushed them.
        const std::uint32_t id = world.routineIds.at(*routine);
        RoutineDraft draft = world.draftOf(id);
        // rapidcheck hands run the model as it was before apply, so before.steps still holds the
        // step that the drawn index names.
        const Model::Routine& before = model.routines[*routine];
        // Steps in the draft are matched by instruction, the only per-step value the model keeps;
        // a missing one fails the walk.
        const auto stepOf = [&](const std::string& instruction) -> RoutineStepDraft& {
            const auto found = std::ranges::find_if(
                draft.steps, [&](const RoutineStepDraft& each) { return each.instruction == instruction; });
            RC_ASSERT(found != draft.steps.end());
            return *found;
        };
        switch (kind) {
        case Kind::retitle:
            // A retitle is two saves: the first half now, then after the pause the full title
            // through the common save below.
            draft.label = typedFirst;
            if (!world.controller->updateRoutine(id, draft)) {
                RC_FAIL("the title was refused: " + world.controller->routineError().value_or("(no error)"));
            }
            // The world keeps the saved draft, so the next draftOf for this routine starts from
            // it.
            world.keepDraft(id, draft);
            world.controller->recordUserInteraction();
            // The interaction is recorded before time passes, so the wait does not count as idle.
            world.scheduler.advance(typingPause);
            // Only the draft changes here; the save at the end sends it.
            draft.label = text;
            break;
        case Kind::addStep: {
            const std::uint32_t added = draft.appendRootStep(world.random).stepId;
            RoutineStepDraft& made
                = *std::ranges::find_if(draft.steps, [&](const RoutineStepDraft& each) { return each.stepId == added; });
            made.instruction = text;
            made.tagId = tagReference(world, tag);
            break;
        }
        case Kind::setStepTag:
            // The step is found by the instruction it had before this edit and gets the new tag's
            // id as text.
            stepOf(before.steps[step].instruction).tagId = tagReference(world, tag);
            break;
        case Kind::setStartTag:
            // Start tags are replaced, not added to, so setting none clears them.
            draft.startTagIds.clear();
            if (tag) {
                draft.startTagIds.push_back(world.tagIds.at(*tag));
            }
            break;
        case Kind::removeStep: {
            const std::string instruction = before.steps[step].instruction;
            // Every draft step with the removed instruction is erased, and normalizeHierarchy runs
            // on the draft before it is saved.
            std::erase_if(draft.steps, [&](const RoutineStepDraft& each) { return each.instruction == instruction; });
            draft.normalizeHierarchy();
            break;
        }
        }
        // One save for every kind; for a retitle it is the second save.
        if (!world.controller->updateRoutine(id, draft)) {
            RC_FAIL("the save was refused: " + world.controller->routineError().value_or("(no error)"));
        }
        world.keepDraft(id, draft);
    }
    void show(std::ostream& out) const override
    {
        // Indexed by the enum's value, so the order must follow Kind.
        static const char* const names[] = { "retitle", "add step", "set step tag", "set start tag", "remove step" };
        out << "Edit routine #" << *routine << ": " << names[static_cast<int>(kind)];
        if (kind == Kind::retitle) {
            out << " " << typedFirst << ", then " << text;
        }
        if (kind == Kind::addStep) {
            out << " " << text;
        }
        if (kind == Kind::setStepTag || kind == Kind::removeStep) {
            out << " step " << step;
        }
        if (kind != Kind::retitle && kind != Kind::removeStep) {
            out << (tag ? " tag #" + std::to_string(*tag) : " no tag");
        }
    }
};

struct DeleteRoutine final : Command {
    std::optional<std::size_t> routine;
    explicit DeleteRoutine(const Model& model) { routine = pick(model.liveRoutines()); }
    void checkPreconditions(const Model& model) const override
    {
        // Routine #1 cannot be deleted by the user once the device has gained a schedule for it.
        require(routine && *routine < model.routines.size() && !model.routines[*routine].deleted
            && !(*routine == 1 && model.deviceScheduledEvening));
    }
    void apply(Model& model) const override
    {
        model.quietFor = {};
        // deleteRoutine on the model decides what else goes with the routine.
        model.deleteRoutine(*routine);
    }
    void run(const Model&, AwayRoadWorld& world) const override
    {
        world.controller->deleteRoutine(world.routineIds.at(*routine));
    }
    void show(std::ostream& out) const override { out << "Delete routine #" << *routine; }
};

struct AddSchedule final : Command {
    std::optional<std::size_t> routine;
    explicit AddSchedule(const Model& model) { routine = pick(model.liveRoutines()); }
    void checkPreconditions(const Model& model) const override
    {
        // Its row is in the routine's pane, which is off screen while the device is away.
        require(routine && *routine < model.routines.size() && !model.routines[*routine].deleted
            && model.link != Link::away);
    }
    void apply(Model& model) const override
    {
        model.quietFor = {};
        // The new schedule starts untouched by deletion and flagged as touched.
        model.schedules.push_back({ *routine, 8, 0, std::nullopt, true });
    }
    void run(const Model&, AwayRoadWorld& world) const override
    {
        // The id the controller returns is kept; later commands turn a model index into it through
        // scheduleId.
        world.scheduleIds.push_back(world.controller->createSchedule(world.routineIds.at(*routine)));
    }
    void show(std::ostream& out) const override { out << "Add schedule to routine #" << *routine; }
};

struct SetScheduleTime final : Command {
    std::optional<std::size_t> schedule;
    bool hour = true;
    std::int64_t value = 0;
    explicit SetScheduleTime(const Model& model)
    {
        schedule = pick(model.liveSchedules());
        hour = *rc::gen::arbitrary<bool>();
        // Hours from 0 to 23, minutes only on the quarter hour.
        value = hour ? *rc::gen::inRange<std::int64_t>(0, 24) : *rc::gen::element<std::int64_t>(0, 15, 30, 45);
    }
    void checkPreconditions(const Model& model) const override
    {
        require(schedule && *schedule < model.schedules.size());
        const Model::Schedule& set = model.schedules[*schedule];
        // A schedule whose routine was deleted counts as gone even when the schedule itself is not
        // flagged.
        require(!set.deleted && !model.routines[set.routine].deleted);
        // Setting the value a schedule already has is discarded, so each command changes a time.
        require((hour ? set.hour : set.minute) != value);
    }
    void apply(Model& model) const override
    {
        model.quietFor = {};
        Model::Schedule& set = model.schedules[*schedule];
        (hour ? set.hour : set.minute) = value;
        // touched keeps DeviceDeletesRoutine from deleting a routine whose schedules the user
        // changed.
        set.touched = true;
    }
    void run(const Model& model, AwayRoadWorld& world) const override
    {
        // Goes through scheduleId with the model rather than indexing scheduleIds directly.
        const std::uint32_t id = world.scheduleId(*schedule, model);
        if (hour) {
            world.controller->setScheduleHour(id, value);
        } else {
            world.controller->setScheduleMinute(id, value);
        }
    }
    void show(std::ostream& out) const override
    {
        out << "Set schedule #" << *schedule << (hour ? " hour " : " minute ") << value;
    }
};

struct DeleteSchedule final : Command {
    std::optional<std::size_t> schedule;
    explicit DeleteSchedule(const Model& model) { schedule = pick(model.liveSchedules()); }
    void checkPreconditions(const Model& model) const override
    {
        require(schedule && *schedule < model.schedules.size() && !model.schedules[*schedule].deleted
            && !model.routines[model.schedules[*schedule].routine].deleted);
    }
    void apply(Model& model) const override
    {
        model.quietFor = {};
        // Flagged, not erased, so later schedule indices stay put.
        model.schedules[*schedule].deleted = true;
        model.schedules[*schedule].touched = true;
    }
    void run(const Model& model, AwayRoadWorld& world) const override
    {
        world.controller->deleteSchedule(world.scheduleId(*schedule, model));
    }
    void show(std::ostream& out) const override { out << "Delete schedule #" << *schedule; }
};

// --- What becomes of the link ---

// The device stops hearing, after taking a few more commands, their answers sent or lost.
struct Deafen final : Command {
    // Commands the device still takes after it stops hearing: 0 to 3.
    int takes = 0;
    bool answersTaken = false;
    bool loses = false;
    Deafen()
    {
        takes = *rc::gen::inRange(0, 4);
        answersTaken = *rc::gen::arbitrary<bool>();
        loses = *rc::gen::arbitrary<bool>();
    }
    // Only a hearing link can turn deaf; a deaf or away one is left as it is.
    void checkPreconditions(const Model& model) const override { require(model.link == Link::hearing); }
    void apply(Model& model) const override
    {
        // deafFor restarts at zero so it measures this deaf spell alone.
        model.link = Link::deaf;
        model.loses = loses;
        model.deafFor = {};
    }
    void run(const Model&, AwayRoadWorld& world) const override
    {
        // The world is told how many more commands go through, whether their answers come back,
        // and whether the rest is lost.
        world.setHearing({ false, takes, answersTaken, loses });
    }
    void show(std::ostream& out) const override
    {
        out << "The device stops hearing after taking " << takes << (answersTaken ? ", answered" : ", unanswered")
            << (loses ? "; it loses the rest" : "; it takes the rest once it hears again");
    }
};

struct HearAgain final : Command {
    void checkPreconditions(const Model& model) const override
    {
        // When the device lost what it missed, it hears again only after lostChangeSettled without
        // a user change; otherwise any time.
        require(model.link == Link::deaf && (!model.loses || model.quietFor >= Model::lostChangeSettled));
    }
    void apply(Model& model) const override { model.link = Link::hearing; }
    // A default hearing state restores the link.
    void run(const Model&, AwayRoadWorld& world) const override { world.setHearing({}); }
    void show(std::ostream& out) const override { out << "The device hears again"; }
};

struct GoAway final : Command {
    // Any link not yet away may go; no command leads back from away, so only the end of the walk
    // brings the device back.
    void checkPreconditions(const Model& model) const override { require(model.link != Link::away); }
    void apply(Model& model) const override { model.link = Link::away; }
    void run(const Model&, AwayRoadWorld& world) const override { world.goAway(); }
    void show(std::ostream& out) const override { out << "The device goes out of reach"; }
};

struct PassTime final : Command {
    std::chrono::milliseconds time {};
    // Four lengths, from a short pause to a wait longer than ten seconds.
    PassTime() { time = *rc::gen::element(100ms, 300ms, 2s, 11s); }
    // No precondition: time can pass in any state.
    void apply(Model& model) const override
    {
        model.deafFor += time;
        model.quietFor += time;
    }
    void run(const Model&, AwayRoadWorld& world) const override
    {
        // The user is at the window: the idle minute does not end the link.
        world.controller->recordUserInteraction();
        // The scheduler runs whatever timers fall within the wait.
        world.scheduler.advance(time);
    }
    void show(std::ostream& out) const override { out << "Time passes: " << time.count() << " ms"; }
};

// --- What the device does of its own while away ---

// The device gains a tag of its own from another companion: under the id the window gave the
// newest tag the user added, or under a free one.
struct DeviceGainsTag final : Command {
    bool takesNewestId = false;
    explicit DeviceGainsTag(const Model&) { takesNewestId = *rc::gen::arbitrary<bool>(); }
    void checkPreconditions(const Model& model) const override { require(model.link == Link::away); }
    void apply(Model& model) const override { ++model.gained; }
    void run(const Model& model, AwayRoadWorld& world) const override
    {
        // By default a device id that no item uses.
        std::uint32_t id = world.freeTagId();
        const std::uint32_t newest = world.tagIds.back();
        // Reuses the newest tag's id only when the model has more than three tags and the device
        // does not hold that id already.
        if (takesNewestId && model.tags.size() > 3
            && std::ranges::none_of(world.device->data.tags, [&](const TagInfo& tag) { return tag.id == newest; })) {
            id = newest;
        }
        // run sees the model before apply, so gained + 1 here equals the gained that apply leaves:
        // from 2, apply makes 3 and the tag is "Shed 3".
        const TagInfo tag { id, "0C " + std::to_string(model.gained + 1), "Shed " + std::to_string(model.gained + 1) };
        world.device->data.tags.push_back(tag);
        // The world also keeps its own list of what the device made of itself.
        world.ownTags.push_back(tag);
    }
    void show(std::ostream& out) const override
    {
        out << "The device gains a tag of its own" << (takesNewestId ? " under the newest tag's id" : "");
    }
};

struct DeviceGainsRoutine final : Command {
    bool takesNewestId = false;
    explicit DeviceGainsRoutine(const Model&) { takesNewestId = *rc::gen::arbitrary<bool>(); }
    void checkPreconditions(const Model& model) const override { require(model.link == Link::away); }
    void apply(Model& model) const override { ++model.gained; }
    void run(const Model& model, AwayRoadWorld& world) const override
    {
        std::uint32_t id = world.freeRoutineId();
        // Same choice as for tags: a free id, or the newest routine's when the model has more than
        // two routines and the device lacks it.
        const std::uint32_t newest = world.routineIds.back();
        if (takesNewestId && model.routines.size() > 2
            && std::ranges::none_of(
                world.device->data.routines, [&](const RoutinePayload& routine) { return routine.id == newest; })) {
            id = newest;
        }
        // A routine with a label only and empty remaining parts.
        const RoutinePayload routine { id, "Bedtime " + std::to_string(model.gained + 1), {}, {}, {} };
        world.device->data.routines.push_back(routine);
        world.ownRoutines.push_back(routine);
    }
    void show(std::ostream& out) const override
    {
        out << "The device gains a routine of its own" << (takesNewestId ? " under the newest routine's id" : "");
    }
};

struct DeviceGainsSchedule final : Command {
    bool takesNewestId = false;
    explicit DeviceGainsSchedule(const Model&) { takesNewestId = *rc::gen::arbitrary<bool>(); }
    void checkPreconditions(const Model& model) const override
    {
        // Routine #1 must still exist on both sides, since the schedule is attached to it.
        require(model.link == Link::away && !model.routines[1].deletedByDevice && !model.routines[1].deleted);
    }
    // The flag keeps the user from deleting routine #1 afterwards.
    void apply(Model& model) const override { model.deviceScheduledEvening = true; }
    void run(const Model& model, AwayRoadWorld& world) const override
    {
        // A free schedule id, or the newest one when the model has more than one schedule and the
        // device does not hold it.
        std::uint32_t id = world.freeScheduleId();
        const std::uint32_t newest = world.scheduleIds.back();
        if (takesNewestId && model.schedules.size() > 1
            && std::ranges::none_of(world.device->data.schedules,
                [&](const ScheduledRoutine& schedule) { return schedule.id == newest; })) {
            id = newest;
        }
        // Of "Evening", at a time the user never sets.
        ScheduledRoutine schedule;
        schedule.id = id;
        schedule.routineId = 2;
        schedule.hour = 5;
        // Minute 5 is outside the 0, 15, 30 and 45 that SetScheduleTime draws, so the user never
        // sets this time.
        schedule.minute = 5;
        schedule.days = 127;
        schedule.enabled = true;
        schedule.type = "recurring";
        // Added straight to the device's data, beside the world's own list.
        world.device->data.schedules.push_back(schedule);
        world.ownSchedules.push_back(schedule);
    }
    void show(std::ostream& out) const override
    {
        out << "The device gains a schedule of its own" << (takesNewestId ? " under the newest schedule's id" : "");
    }
};

struct DeviceRenamesTag final : Command {
    std::size_t tag = 0;
    // Only one of the first three tags, which have an original device id.
    explicit DeviceRenamesTag(const Model&) { tag = *rc::gen::inRange<std::size_t>(0, 3); }
    void checkPreconditions(const Model& model) const override
    {
        // Another companion changes what the user left alone: a change of the user's that the device
        // took before another's cannot be told from one it lost.
        require(model.link == Link::away && !model.tags[tag].deletedByDevice && !model.tags[tag].touched);
    }
    void apply(Model& model) const override
    {
        ++model.gained;
        // The model records the new name with its updated gained, which run reaches as gained + 1
        // on the earlier model.
        model.tags[tag].renamedByDevice = "Renamed " + std::to_string(model.gained);
    }
    void run(const Model& model, AwayRoadWorld& world) const override
    {
        for (TagInfo& held : world.device->data.tags) {
            // The device's tag is found by the original id the model keeps for it.
            if (held.id == *model.tags[tag].original) {
                held.name = "Renamed " + std::to_string(model.gained + 1);
            }
        }
    }
    void show(std::ostream& out) const override { out << "The device renames tag #" << tag; }
};

struct DeviceRenamesRoutine final : Command {
    std::size_t routine = 0;
    // Only one of the first two routines.
    explicit DeviceRenamesRoutine(const Model&) { routine = *rc::gen::inRange<std::size_t>(0, 2); }
    void checkPreconditions(const Model& model) const override
    {
        require(
            model.link == Link::away && !model.routines[routine].deletedByDevice && !model.routines[routine].touched());
    }
    void apply(Model& model) const override
    {
        ++model.gained;
        // As for tags, the model's name and the one run writes agree: both end in the gained that
        // apply leaves.
        model.routines[routine].renamedByDevice = "Renamed " + std::to_string(model.gained);
    }
    void run(const Model& model, AwayRoadWorld& world) const override
    {
        for (RoutinePayload& held : world.device->data.routines) {
            if (held.id == *model.routines[routine].original) {
                held.label = "Renamed " + std::to_string(model.gained + 1);
            }
        }
    }
    void show(std::ostream& out) const override { out << "The device renames routine #" << routine; }
};

// The device deletes "Shelf", which none of its routines uses, and may give its id to a tag of its
// own with another UID.
struct DeviceDeletesShelf final : Command {
    bool givesIdAway = false;
    DeviceDeletesShelf() { givesIdAway = *rc::gen::arbitrary<bool>(); }
    void checkPreconditions(const Model& model) const override
    {
        // Tag #2 must be neither gone, used by a routine nor changed by the user.
        require(model.link == Link::away && !model.tags[2].deletedByDevice && !model.tags[2].referenced
            && !model.tags[2].touched);
    }
    void apply(Model& model) const override
    {
        model.tags[2].deletedByDevice = true;
        // gained grows only when a new tag takes the freed id, matching the gained + 1 that run
        // puts into its name.
        if (givesIdAway) {
            ++model.gained;
        }
    }
    void run(const Model& model, AwayRoadWorld& world) const override
    {
        // Removes the device's tag with id 5; when givesIdAway is set, the same id returns on a
        // tag with another UID.
        std::erase_if(world.device->data.tags, [](const TagInfo& tag) { return tag.id == 5; });
        if (givesIdAway) {
            const TagInfo tag { 5, "0C " + std::to_string(model.gained + 1), "Shed " + std::to_string(model.gained + 1) };
            world.device->data.tags.push_back(tag);
            world.ownTags.push_back(tag);
        }
    }
    void show(std::ostream& out) const override
    {
        out << "The device deletes tag \u201cShelf\u201d" << (givesIdAway ? " and gives its id to a tag of its own" : "");
    }
};

struct DeviceDeletesRoutine final : Command {
    std::size_t routine = 0;
    explicit DeviceDeletesRoutine(const Model&) { routine = *rc::gen::inRange<std::size_t>(0, 2); }
    // The drawn index runs from 0 to 1 but only 0 passes, and only while neither the routine nor
    // any of its schedules was touched by the user.
    void checkPreconditions(const Model& model) const override
    {
        // "Evening" carries the schedules the device gains of its own.
        require(model.link == Link::away && routine == 0 && !model.routines[routine].deletedByDevice
            && !model.routines[routine].touched()
            && std::ranges::none_of(model.schedules,
                [&](const Model::Schedule& schedule) { return schedule.routine == routine && schedule.touched; }));
    }
    void apply(Model& model) const override { model.routines[routine].deletedByDevice = true; }
    void run(const Model& model, AwayRoadWorld& world) const override
    {
        // Uses the routine's original device id, and removes its schedules with it.
        const std::uint32_t id = *model.routines[routine].original;
        std::erase_if(world.device->data.routines, [&](const RoutinePayload& held) { return held.id == id; });
        std::erase_if(world.device->data.schedules, [&](const ScheduledRoutine& held) { return held.routineId == id; });
    }
    void show(std::ostream& out) const override { out << "The device deletes routine #" << routine; }
};

template <class Made>
rc::Gen<std::shared_ptr<const Command>> command(const Model& model)
{
    // gen::exec lets the constructors draw their values with operator*, and the model is captured
    // by value so each draw sees the state it was made for.
    return rc::gen::exec([model]() -> std::shared_ptr<const Command> {
        // Commands with a model constructor get the model; Deafen, HearAgain, GoAway, PassTime and
        // DeviceDeletesShelf are built without it.
        if constexpr (std::is_constructible_v<Made, const Model&>) {
            return std::make_shared<Made>(model);
        } else {
            return std::make_shared<Made>();
        }
    });
}

// TAVRIK_AWAY_ROAD_KINDS (names of the steps below, separated by commas) walks those kinds alone:
// a long run that looks for one fault without the others found first.
bool kindWalked(std::string_view kind)
{
    // Read from the environment once per process and wrapped in commas on both sides.
    static const std::optional<std::string> kinds = [] {
        const char* named = std::getenv("TAVRIK_AWAY_ROAD_KINDS");
        return named ? std::optional<std::string>("," + std::string(named) + ",") : std::nullopt;
    }();
    // Matching ",Kind," means "AddTag" is not found inside "AddTagX"; with the variable unset
    // every kind is walked.
    return !kinds || kinds->find("," + std::string(kind) + ",") != std::string::npos;
}

// The kind's weight, none when it is not walked.
std::size_t weight(std::string_view kind, std::size_t weight)
{
    // Zero weight means weightedOneOf never draws the kind.
    return kindWalked(kind) ? weight : 0;
}

rc::Gen<std::shared_ptr<const Command>> nextCommand(const Model& model)
{
    // The weights set how often each kind is drawn; a draw invalid for the current model is
    // discarded by its precondition and drawn again.
    return rc::gen::weightedOneOf<std::shared_ptr<const Command>>({
        { weight("AddTag", 4), command<AddTag>(model) },
        { weight("RenameTag", 3), command<RenameTag>(model) },
        { weight("DeleteTag", 1), command<DeleteTag>(model) },
        { weight("AddRoutine", 3), command<AddRoutine>(model) },
        { weight("EditRoutine", 6), command<EditRoutine>(model) },
        { weight("DeleteRoutine", 1), command<DeleteRoutine>(model) },
        { weight("AddSchedule", 2), command<AddSchedule>(model) },
        { weight("SetScheduleTime", 3), command<SetScheduleTime>(model) },
        { weight("DeleteSchedule", 1), command<DeleteSchedule>(model) },
        { weight("Deafen", 2), command<Deafen>(model) },
        { weight("HearAgain", 1), command<HearAgain>(model) },
        { weight("GoAway", 2), command<GoAway>(model) },
        { weight("PassTime", 3), command<PassTime>(model) },
        { weight("DeviceGainsTag", 1), command<DeviceGainsTag>(model) },
        { weight("DeviceGainsRoutine", 1), command<DeviceGainsRoutine>(model) },
        { weight("DeviceGainsSchedule", 1), command<DeviceGainsSchedule>(model) },
        { weight("DeviceRenamesTag", 1), command<DeviceRenamesTag>(model) },
        { weight("DeviceRenamesRoutine", 1), command<DeviceRenamesRoutine>(model) },
        { weight("DeviceDeletesShelf", 1), command<DeviceDeletesShelf>(model) },
        { weight("DeviceDeletesRoutine", 1), command<DeviceDeletesRoutine>(model) },
    });
}

// One walk: the user's changes and the link's turns as drawn, then the device back and heard.
void walkTheAwayRoad()
{
    // The same starting model both generates the commands and is replayed below.
    const Model initial = Model::initial();
    AwayRoadWorld world;
    RC_ASSERT(world.controller->hasLoadedData());
    // The command list grows from the initial model, each draw seeing the model after the commands
    // before it.
    const auto commands = *rc::state::gen::commands(initial, &nextCommand);
    // Each command's run is performed against the world in order, after its preconditions are
    // checked.
    rc::state::runAll(commands, initial, world);
    Model model = initial;
    // runAll does not hand back the final model, so the commands are applied once more to a copy
    // to get it.
    rc::state::applyAll(commands, model);
    // A walk ending deaf with a lost change still inside the bound would otherwise break the rule
    // HearAgain keeps.
    if (model.link == Link::deaf && model.loses && model.quietFor < Model::lostChangeSettled) {
        // It hears again only once the window has waited out the bound of what it lost.
        world.controller->recordUserInteraction();
        // Waits only the remainder, so the total quiet time reaches exactly lostChangeSettled.
        world.scheduler.advance(Model::lostChangeSettled - model.quietFor);
    }
    // Here the device comes back and the world settles before anything is compared.
    world.comeBackAndSettle();
    RC_ASSERT(world.controller->hasLoadedData());
    // Compares the final model with the world; an empty list means the walk passed.
    const std::vector<std::string> faults = awayRoadFaults(model, world);
    if (!faults.empty()) {
        std::string text;
        for (const std::string& fault : faults) {
            text += "\n  " + fault;
        }
        // The message adds what the device received and the controller's log so a failure can be
        // read without rerunning.
        text += "\n  what the device received:";
        for (const std::string& command : world.device->receivedCommands()) {
            text += "\n    " + command;
        }
        text += "\n  the log:";
        for (const std::string& line : world.controller->logEntries()) {
            text += "\n    " + line;
        }
        RC_FAIL(text);
    }
}

// CI walks these seeds; TAVRIK_AWAY_ROAD_SEEDS=n walks n more. A failure prints the RC_PARAMS that
// replay its shortest walk at once when its seed is walked again: each seed's walks have an id of
// their own.
constexpr std::uint64_t fixedSeeds[] = { 1, 2, 3, 5, 8, 13, 21, 34 };
constexpr int walksPerSeed = 40;

bool walk(std::uint64_t seed, int walks, std::string& failure)
{
    rc::detail::TestParams params;
    params.seed = seed;
    // maxSuccess is the number of walks tried for this seed.
    params.maxSuccess = walks;
    // maxSize bounds the size rapidcheck hands the command generator, and so how long a walk may
    // grow.
    params.maxSize = 60;
    rc::detail::TestMetadata metadata;
    // Giving each seed its own id keeps the replay of its shortest failing walk apart from other
    // seeds'.
    metadata.id = "AwayRoad/" + std::to_string(seed);
    metadata.description = metadata.id;
    // Runs the property through rapidcheck directly so the seed is set from here.
    const rc::detail::TestResult result = rc::detail::checkTestable(&walkTheAwayRoad, metadata, params);
    if (result.template is<rc::detail::SuccessResult>()) {
        return true;
    }
    std::ostringstream text;
    // The failure text carries rapidcheck's message, including the parameters for a replay.
    rc::detail::printResultMessage(result, text);
    failure = text.str();
    return false;
}

// The test's parameter is the seed.
class AwayRoadTest : public ::testing::TestWithParam<std::uint64_t> { };

// Whatever the user changes, however the link ends, whatever the device makes of its own while it
// is away: once it is back, each change is on the item it was made on or told by name as not
// saved, the device's own items stand, nothing is made twice, and the window shows what the device
// holds.
TEST_P(AwayRoadTest, EveryChangeReachesItsItemOrIsToldByName)
{
    std::string failure;
    // One gtest case per fixed seed, each walking walksPerSeed walks.
    EXPECT_TRUE(walk(GetParam(), walksPerSeed, failure)) << failure;
}

// One instance per value in fixedSeeds.
INSTANTIATE_TEST_SUITE_P(FixedSeeds, AwayRoadTest, ::testing::ValuesIn(fixedSeeds));

// A longer run: TAVRIK_AWAY_ROAD_SEEDS=n walks n seeds after the fixed ones.
TEST(AwayRoadLongRun, ManySeeds)
{
    const char* count = std::getenv("TAVRIK_AWAY_ROAD_SEEDS");
    if (!count) {
        GTEST_SKIP() << "set TAVRIK_AWAY_ROAD_SEEDS to walk more seeds";
    }
    // Text that is not a number reads as 0, which walks no seeds and passes.
    const std::uint64_t seeds = std::strtoull(count, nullptr, 10);
    // Seeds start at 1000, clear of the fixed ones; each is checked on its own so one failure does
    // not stop the rest.
    for (std::uint64_t seed = 1000; seed < 1000 + seeds; ++seed) {
        std::string failure;
        EXPECT_TRUE(walk(seed, walksPerSeed, failure)) << "seed " << seed << failure;
    }
}

} // namespace
} // namespace tavrik::test
