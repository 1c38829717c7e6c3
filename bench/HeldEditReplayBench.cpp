#include "TavrikCore/Model/SyncPayloads.hpp"
#include "TavrikCore/Routine/RoutineDraft.hpp"
#include "TavrikCore/Support/Base64.hpp"
#include "TavrikCore/Support/Clock.hpp"
#include "TavrikCore/Support/Json.hpp"
#include "TavrikLink/Controller/TavrikBleCentral.hpp"
#include "TavrikLink/Support/KeyValueStore.hpp"
#include "TavrikLink/Ui/TavrikLinkApplication.hpp"
#include "bench/TurnScheduler.hpp"
#include "bench/WidgetsBench.hpp"
#include "tests/support/ManualScheduler.hpp"
#include "tests/support/SequenceRandomSource.hpp"
#include "tests/support/qt/FakeBleCentral.hpp"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tavrik;
using namespace std::chrono_literals;

RoutinePayload routineOf(std::uint32_t id, int stepCount, std::uint32_t tagCount)
{
    RoutinePayload routine { id, "Routine " + std::to_string(id), {}, {}, {} };
    routine.steps.reserve(static_cast<std::size_t>(stepCount));
    for (int step = 0; step < stepCount; ++step) {
        routine.steps.push_back({ static_cast<std::uint32_t>(step + 1), step, 0,
            std::to_string(static_cast<std::uint32_t>(step) % tagCount + 1), 60, "Step " + std::to_string(step), 0 });
    }
    return routine;
}

SyncDataEnvelope deviceData(std::uint32_t routineCount, int stepCount, std::uint32_t tagCount)
{
    SyncDataEnvelope data;
    data.dataVersion = 9;
    for (std::uint32_t id = 1; id <= tagCount; ++id) {
        data.tags.push_back({ id, "04 A" + std::to_string(id), "Tag " + std::to_string(id) });
    }
    for (std::uint32_t id = 1; id <= routineCount; ++id) {
        data.routines.push_back(routineOf(id, stepCount, tagCount));
    }
    return data;
}

// A device on the local link whose data the whole window shows, taken out of reach and brought
// back. The controller runs on the real clock, as the application's does, so the load's own time
// budget applies; no Bluetooth takes part.
class AwayWorld {
public:
    explicit AwayWorld(const SyncDataEnvelope& data)
    {
        Json message = toJson(data);
        message["type"] = "sync_data";
        syncData = dumpJsonData(message);
        routineCount = data.routines.size();
        advertise();
        for (const char* file : { "to-link.jsonl", "to-device.jsonl" }) {
            const std::ofstream created(directory / file);
        }
        controller = std::make_unique<TavrikBleCentral>(
            TavrikBleCentral::Environment { central, scheduler, systemClock(), random, defaults, directory, false, {} });
        window = std::make_unique<TavrikLinkApplication>(AppOptions {},
            TavrikLinkApplication::Environment { scheduler, TavrikResources(QStringLiteral("/nonexistent/bin")),
                [](int) {}, false, controller.get(), &systemClock() });
        window->show();
        QCoreApplication::processEvents();
        controller->beginSession(SyncMode::load);
        if (!controller->virtualTavrikConnected()) {
            throw std::runtime_error("the simulator link did not come up");
        }
        answerLoad();
        settle([&] { return controller->hasLoadedData() && controller->routineSummaries().size() == routineCount; });
        controller->dismissTimeSyncNotice();
    }

    // The device stops advertising: the window finds it gone and holds what the user edits.
    void goAway()
    {
        std::filesystem::remove(directory / "advertising.json");
        controller->localLink().pollAdvertisement();
        settle([&] { return !controller->virtualTavrikConnected() && !controller->hasLoadedData(); });
        // The next session's messages are all the link's file holds, as a file of two loads may
        // pass the link's size limit.
        const std::ofstream emptied(directory / "to-link.jsonl", std::ios::trunc);
    }

    struct Return {
        // The longest turn from the arrival of the device's data until the edits reached it.
        double longestTurnMs = 0;
        // The commands the device received meanwhile.
        std::size_t commands = 0;
    };

    // The device is back, is connected to and asked for its data: the turns from their arrival
    // until every one of `sent` ("channel:command") has reached the device.
    Return comeBack(const std::vector<std::string>& sent)
    {
        advertise();
        controller->localLink().pollAdvertisement();
        if (!controller->virtualTavrikConnected()) {
            throw std::runtime_error("the simulator link did not come back");
        }
        settle([] { return true; });
        const std::uintmax_t sentBefore = std::filesystem::file_size(directory / "to-device.jsonl");
        answerLoad();
        Return back;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (bool first = true;; first = false) {
            const auto began = std::chrono::steady_clock::now();
            bool ran = true;
            if (first) {
                controller->localLink().pollInbound();
            } else {
                ran = scheduler.runTurn();
            }
            QCoreApplication::processEvents();
            back.longestTurnMs = std::max(back.longestTurnMs,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
            if (controller->hasLoadedData()) {
                const std::vector<std::string> received = commandsSince(sentBefore);
                if (std::all_of(sent.begin(), sent.end(), [&](const std::string& command) {
                        return std::find(received.begin(), received.end(), command) != received.end();
                    })) {
                    back.commands = received.size();
                    return back;
                }
            }
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("the held edits did not reach the device:" + logText());
            }
            // Nothing was due: the debounce of an edit runs out meanwhile.
            if (!ran) {
                std::this_thread::sleep_for(1ms);
            }
        }
    }

    TavrikBleCentral& control() { return *controller; }

private:
    std::string logText() const
    {
        std::string log;
        for (const TavrikLogEntry& entry : controller->logItems()) {
            log += "\n  " + entry.text;
        }
        return log;
    }

    void advertise()
    {
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        std::ofstream(directory / "advertising.json")
            << dumpJson(Json { { "enabled", true }, { "session", "bench" }, { "updatedAt", now } });
    }

    // The device answers the load the window asked for with its data.
    void answerLoad()
    {
        std::ofstream(directory / "to-link.jsonl", std::ios::binary | std::ios::app) << dumpJson(
            Json { { "session", "bench" }, { "client", controller->localLink().client() },
                { "payload", base64Encoded(syncData) } }) << '\n';
    }

    // Turns the event loop until `done` holds and nothing more is due.
    void settle(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        controller->localLink().pollInbound();
        for (;;) {
            const bool ran = scheduler.runTurn();
            QCoreApplication::processEvents();
            if (!ran && done()) {
                return;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("the window did not settle");
            }
            if (!ran) {
                std::this_thread::sleep_for(1ms);
            }
        }
    }

    // The "channel:command" texts the device's file holds past `from`.
    std::vector<std::string> commandsSince(std::uintmax_t from) const
    {
        std::ifstream in(directory / "to-device.jsonl", std::ios::binary);
        in.seekg(static_cast<std::streamoff>(from));
        std::vector<std::string> commands;
        std::string line;
        while (std::getline(in, line)) {
            const Json object = parseJson(line);
            if (const std::optional<Data> payload = base64Decoded(object.at("payload").get<std::string>())) {
                commands.emplace_back(payload->begin(), payload->end());
            }
        }
        return commands;
    }

    QTemporaryDir folder;
    std::filesystem::path directory = folder.path().toStdString();
    bench::TurnScheduler scheduler;
    // No Bluetooth takes part: the fake adapter's own time never moves.
    test::ManualScheduler adapterTime;
    test::FakeBleCentral central { adapterTime };
    test::SequenceRandomSource random;
    InMemoryKeyValueStore defaults;
    Data syncData;
    std::size_t routineCount = 0;
    std::unique_ptr<TavrikBleCentral> controller;
    std::unique_ptr<TavrikLinkApplication> window;
};

// Gives step `stepId` of `shown` `seconds`, as the step sheet left open saves it; the command it sends.
std::string editStep(
    TavrikBleCentral& controller, const RoutineDetailModel& shown, std::uint32_t stepId, std::int64_t seconds)
{
    const std::uint32_t id = shown.id;
    RoutineDraft draft(shown);
    RoutineStepDraft& step = *std::find_if(draft.steps.begin(), draft.steps.end(),
        [stepId](const RoutineStepDraft& candidate) { return candidate.stepId == stepId; });
    step.seconds = seconds;
    controller.updateRoutine(id, draft);
    return "steps:update routineId=" + std::to_string(id) + " id=" + std::to_string(stepId)
        + " seconds=" + std::to_string(seconds);
}

double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// One step of a 100,000-step routine edited in the step sheet while the device was away, against the
// same return with nothing held: the turns from the arrival of the device's data on its return until
// the edit has reached it. Reading so long a routine holds a turn of its own; the held edit may make
// no turn longer by more than a quarter. Each round brings back one device of each, in turn, so a
// machine busy with other work slows both alike; the medians are compared.
void BM_HeldStepEditOfLongRoutineLongestTurn(benchmark::State& state)
{
    bench::ensureWidgetsApplication();
    constexpr double budget = 1.25;
    constexpr int rounds = 5;
    const SyncDataEnvelope data = deviceData(1, 100'000, 8);
    std::vector<double> heldMs;
    std::vector<double> bareMs;
    std::size_t commands = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            AwayWorld held(data);
            const RoutineDetailModel shown = held.control().routineDetails().at(1);
            held.goAway();
            const AwayWorld::Return back = held.comeBack({ editStep(held.control(), shown, 50'000, 95) });
            heldMs.push_back(back.longestTurnMs);
            commands = back.commands;

            AwayWorld bare(data);
            bare.goAway();
            bareMs.push_back(bare.comeBack({}).longestTurnMs);
        }
        state.SetIterationTime(median(heldMs) / 1000.0);
    }
    const double ratio = median(heldMs) / median(bareMs);
    state.counters["longestTurnMs"] = median(heldMs);
    state.counters["nothingHeldMs"] = median(bareMs);
    state.counters["ratio"] = ratio;
    state.counters["commands"] = static_cast<double>(commands);
    std::printf("held step edit of a 100,000-step routine: longest turn %.1f ms against %.1f ms with nothing held, "
                "ratio %.2f (budget %.2f), %zu commands sent\n",
        median(heldMs), median(bareMs), ratio, budget, commands);
    if (ratio > budget) {
        const std::string message = "a held step edit makes the return of a 100,000-step routine hold a turn x"
            + std::to_string(ratio) + " as long";
        state.SkipWithError(message.c_str());
    }
}
BENCHMARK(BM_HeldStepEditOfLongRoutineLongestTurn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A thousand edits made while a device of 3,200 routines was away (tag renames, and a step of each of
// 960 routines spread over them): the turns from the arrival of its data on its return until every
// edit has reached it. Budget: the median round's longest turn fits a frame and a half, 24 ms.
void BM_ThousandHeldEditsLongestTurn(benchmark::State& state)
{
    bench::ensureWidgetsApplication();
    constexpr double frameMs = 16.0;
    constexpr double budgetMs = 1.5 * frameMs;
    constexpr std::uint32_t tagCount = 40;
    constexpr std::uint32_t editedRoutines = 960;
    const SyncDataEnvelope data = deviceData(3'200, 20, tagCount);
    std::vector<double> longestMs;
    std::size_t commands = 0;
    for (auto _ : state) {
        AwayWorld world(data);
        const std::map<std::uint32_t, RoutineDetailModel> shown = world.control().routineDetails();
        world.goAway();
        std::vector<std::string> sent;
        for (std::uint32_t id = 1; id <= tagCount; ++id) {
            const std::string name = "Renamed " + std::to_string(id);
            world.control().updateTag(id, name);
            sent.push_back("tag:update id=" + std::to_string(id) + " name=\"" + name + "\"");
        }
        for (std::uint32_t index = 0; index < editedRoutines; ++index) {
            sent.push_back(editStep(world.control(), shown.at(index * 3 + 2), index % 20 + 1, 90));
        }
        const AwayWorld::Return back = world.comeBack(sent);
        longestMs.push_back(back.longestTurnMs);
        commands = back.commands;
        state.SetIterationTime(back.longestTurnMs / 1000.0);
    }
    const double longest = median(longestMs);
    state.counters["longestTurnMs"] = longest;
    state.counters["ratioToFrame"] = longest / frameMs;
    state.counters["commands"] = static_cast<double>(commands);
    std::printf("1,000 held edits on 3,200 routines: longest turn %.1f ms, %.2f times a 16 ms frame (budget %.1f ms), "
                "%zu commands sent\n",
        longest, longest / frameMs, budgetMs, commands);
    if (longest > budgetMs) {
        const std::string message
            = "1,000 held edits on 3,200 routines hold one turn for " + std::to_string(longest) + " ms";
        state.SkipWithError(message.c_str());
    }
}
BENCHMARK(BM_ThousandHeldEditsLongestTurn)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
