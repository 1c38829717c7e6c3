#include "TavrikLink/Controller/TavrikBleCentral.hpp"
#include "TavrikLink/Views/ContentViewPresenter.hpp"
#include "TavrikLink/Views/RoutinePanePresenter.hpp"
#include "bench/LargeBackup.hpp"
#include "bench/OfflineWorld.hpp"
#include "bench/WidgetsBench.hpp"
#include "tests/support/ManualScheduler.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace tavrik;
using namespace tavrik::test;

constexpr int largeStepCount = 900'000;

const std::string& largeBackup()
{
    static const std::string text = bench::largeBackupText(largeStepCount);
    return text;
}

// The worker's part of an import of the large backup: its migration and the conversion of its routines.
void BM_LargeBackupPreparation(benchmark::State& state)
{
    const Data bytes = dataFromString(largeBackup());
    ManualScheduler scheduler;
    bench::OfflineController offline { scheduler };
    const TavrikBleCentral::BackupPreparation prepare = offline.controller.backupPreparation();
    for (auto _ : state) {
        benchmark::DoNotOptimize(prepare(bytes));
    }
    state.counters["documentBytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_LargeBackupPreparation)->Iterations(1)->Unit(benchmark::kMillisecond);

// What the window's thread is left with once the worker is done: the controller takes the prepared
// data in and the routine pane refreshes over it.
void BM_LargeBackupInstallOnTheWindowsThread(benchmark::State& state)
{
    bench::ensureWidgetsApplication();
    ManualScheduler scheduler;
    bench::OfflineController offline { scheduler };
    ContentViewPresenter window { ContentViewPresenter::Actions {} };
    window.selectRoutine(1);
    const std::unique_ptr<RoutinePanePresenter> pane = RoutinePanePresenter::following(offline.controller, window);
    PreparedBackup prepared = offline.controller.backupPreparation()(dataFromString(largeBackup()));
    for (auto _ : state) {
        offline.controller.applySyncData(prepared.migration.envelope, false, std::nullopt,
            TavrikBleCentral::ReceivedRoutines { std::move(prepared.summaries), std::move(prepared.details) });
        benchmark::DoNotOptimize(pane->canAddRoutineStartTag());
        benchmark::DoNotOptimize(pane->addRoutineStartTagHelp());
    }
}
BENCHMARK(BM_LargeBackupInstallOnTheWindowsThread)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
