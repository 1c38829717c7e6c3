// The longest turn of the event loop while the whole window imports a large backup, as a user
// meets it: a routine of 900,000 steps (about 66 MB, under the import's cap) chosen through File >
// Import Data… in the sample data's window, from the choice of the file until the routine pane lists
// every step and the window has gone quiet. Each import runs in a fresh process (cold heap), three
// times; the median against 100 ms, with the spread, and the heap's peak growth against the file.
//
//   import_turns           all imports, with the verdict
//   import_turns child     one import in this process; prints its longest turn in milliseconds and
//                          the peak growth of its resident memory in bytes
#include "TavrikCore/Support/Clock.hpp"
#include "TavrikCore/Support/RandomSource.hpp"
#include "TavrikLink/Controller/TavrikBleCentral.hpp"
#include "TavrikLink/Support/KeyValueStore.hpp"
#include "TavrikLink/Ui/TavrikLinkApplication.hpp"
#include "TavrikLink/Ui/TavrikLinkMainWindow.hpp"
#include "TavrikLink/Views/BackupFileActions.hpp"
#include "TavrikLink/Views/BackupFilePanel.hpp"
#include "bench/LargeBackup.hpp"
#include "bench/TurnScheduler.hpp"
#include "tests/support/ManualScheduler.hpp"
#include "tests/support/qt/FakeBleCentral.hpp"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tavrik;
using namespace std::chrono_literals;

constexpr double turnBudgetMs = 100.0;
constexpr int runs = 3;
constexpr int stepCount = 900'000;
// The import is over once the routine is in and nothing has held the loop for this long.
constexpr auto quietAfterImport = 500ms;
constexpr auto giveUpAfter = 20s;

class ChosenFile final : public BackupFilePanel {
public:
    explicit ChosenFile(QString path)
        : path(std::move(path))
    {
    }
    std::optional<QString> chooseSaveLocation(const SaveRequest&) override { return std::nullopt; }
    std::optional<QString> chooseFileToOpen(const OpenRequest&) override { return path; }

private:
    QString path;
};

// The resident set's high-water mark, in bytes.
long long peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stoll(line.substr(6)) * 1024;
        }
    }
    return 0;
}

struct Figures {
    double longestTurnMs = 0;
    long long peakGrowthBytes = 0;
    std::size_t fileBytes = 0;
};

std::optional<Figures> oneImport()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("large-backup.json"));
    Figures figures;
    {
        const std::string text = bench::largeBackupText(stepCount);
        figures.fileBytes = text.size();
        if (text.size() > BackupFileActions::backupSizeLimit) {
            std::fprintf(stderr, "the backup is larger than an import takes\n");
            return std::nullopt;
        }
        std::ofstream(path.toStdString(), std::ios::binary) << text;
    }

    bench::TurnScheduler scheduler;
    // No Bluetooth takes part: the fake adapter's own time never moves.
    test::ManualScheduler adapterTime;
    test::FakeBleCentral central(adapterTime);
    SystemRandomSource random;
    InMemoryKeyValueStore defaults;
    TavrikBleCentral controller(TavrikBleCentral::Environment {
        central, scheduler, systemClock(), random, defaults, folder.path().toStdString() + "/no-link", false, {} });
    controller.beginReviewDemo();
    ChosenFile panel(path);
    TavrikLinkApplication window(AppOptions {},
        TavrikLinkApplication::Environment { scheduler, TavrikResources(QStringLiteral("/nonexistent/bin")), [](int) {},
            false, &controller, &systemClock(), &panel });
    window.show();
    const auto turn = [&scheduler] {
        const auto began = std::chrono::steady_clock::now();
        scheduler.runTurn();
        QCoreApplication::processEvents();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    };
    for (auto settle = std::chrono::steady_clock::now() + 200ms; std::chrono::steady_clock::now() < settle;) {
        turn();
    }

    const long long before = peakResidentBytes();
    // Imported once the routine pane lists every step.
    const auto imported = [&window] {
        const auto* list = window.mainWindow().findChild<QAbstractItemView*>(QStringLiteral("routineHierarchyList"));
        return list && list->isVisible() && list->model()->rowCount() == stepCount;
    };
    const auto began = std::chrono::steady_clock::now();
    auto lastBusy = began;
    window.mainWindow().importDataAction()->trigger();
    while (!imported() || std::chrono::steady_clock::now() - lastBusy < quietAfterImport) {
        if (std::chrono::steady_clock::now() - began > giveUpAfter) {
            for (const auto& entry : controller.logItems()) {
                std::fprintf(stderr, "%s\n", entry.text.c_str());
            }
            return std::nullopt;
        }
        const double took = turn();
        figures.longestTurnMs = std::max(figures.longestTurnMs, took);
        if (took > 2.0) {
            lastBusy = std::chrono::steady_clock::now();
        }
    }
    figures.peakGrowthBytes = peakResidentBytes() - before;
    return figures;
}

std::string summary(std::vector<double> figures, const char* format)
{
    std::sort(figures.begin(), figures.end());
    char text[120];
    std::snprintf(text, sizeof text, format, figures[figures.size() / 2], figures.front(), figures.back());
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc > 1) {
        const std::optional<Figures> figures = oneImport();
        if (!figures) {
            return 2;
        }
        std::printf("%.3f %lld %zu\n", figures->longestTurnMs, figures->peakGrowthBytes, figures->fileBytes);
        return 0;
    }
    std::vector<double> longest;
    std::vector<double> growth;
    for (int run = 0; run < runs; ++run) {
        QProcess import;
        import.start(QCoreApplication::applicationFilePath(), { QStringLiteral("child") });
        if (!import.waitForFinished(600000) || import.exitCode() != 0) {
            std::fprintf(stderr, "the import did not finish\n");
            return 2;
        }
        const QList<QByteArray> figures = import.readAllStandardOutput().trimmed().split(' ');
        longest.push_back(figures.value(0).toDouble());
        growth.push_back(figures.value(1).toDouble() / std::max(1.0, figures.value(2).toDouble()));
    }
    std::printf("import of a backup of one routine of %d steps into the window, fresh process, median (spread) of %d "
                "runs: longest turn %s against %.0f ms; peak memory growth %s the file\n",
        stepCount, runs, summary(longest, "%.1f ms (%.1f-%.1f)").c_str(), turnBudgetMs,
        summary(growth, "%.1fx (%.1f-%.1f)").c_str());
    std::sort(longest.begin(), longest.end());
    return longest[longest.size() / 2] <= turnBudgetMs ? 0 : 1;
}
