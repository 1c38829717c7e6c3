#pragma once

#include "TavrikCore/Support/Clock.hpp"
#include "TavrikCore/Support/RandomSource.hpp"
#include "TavrikLink/Support/SettingsKeyValueStore.hpp"
#include "TavrikLink/Ui/ContentView.hpp"
#include "TavrikLink/Ui/RoutineDetailEditor.hpp"
#include "TavrikLink/Ui/RoutineHierarchyView.hpp"
#include "TavrikLink/Ui/SidebarView.hpp"
#include "TavrikLink/Ui/TavrikLinkApplication.hpp"
#include "TavrikLink/Ui/TavrikLinkMainWindow.hpp"
#include "TavrikLink/Views/ContentViewPresenter.hpp"
#include "TavrikPlatform/Support/QtScheduler.hpp"
#include "tests/controller/ControllerTestSupport.hpp"
#include "tests/support/qt/LocalLinkSimulator.hpp"
#include "tests/support/qt/QtTestSupport.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrik::test {

// The program as main() builds it, in this process so that the keyboard and the close button reach
// its window: the demo or a device on the local link over the given settings, then the teardown
// main() ends with. In the sanitizer build this is the whole window's life under them.
class ProgramWindowTest : public ::testing::Test {
protected:
    static constexpr int deadlineMs = 30000;
    // How long the window waits for the device to answer a command: short, so that a test that lets
    // it pass takes seconds, not the program's ten, yet well above the simulator's late answers. A
    // test may change it before it launches the program.
    std::chrono::milliseconds answerBound { 3000 };

    struct Launch {
        bool demo = false;
        // SIGTERM, SIGINT and SIGHUP start the orderly quit, as in the program.
        bool handleSignals = false;
        // The backup dialogs; the desktop's own without one.
        BackupFilePanel* backupFilePanel = nullptr;
    };

    QTemporaryDir folder;
    QtScheduler scheduler;
    ManualScheduler adapterTime;
    FakeBleCentral central { adapterTime };
    SystemRandomSource random;
    InMemoryKeyValueStore defaults;
    // A settings file of the test's own, when it has one; it outlives the program over it.
    std::unique_ptr<SettingsKeyValueStore> settingsFile;
    LocalLinkSimulator simulator { std::filesystem::path(folder.path().toStdString()) / "Local Link" };
    std::unique_ptr<TavrikBleCentral> controller;
    std::unique_ptr<TavrikLinkApplication> app;
    std::vector<int> exits;

    ProgramWindowTest()
    {
        simulator.data.tags = { { 3, "04 A1", "Desk" }, { 4, "04 A2", "Door" } };
        simulator.data.routines = { RoutinePayload { 1, "Morning", {}, {}, { 3 } } };
    }

    void TearDown() override
    {
        endProgram();
        controller.reset();
        simulator.stop();
    }

    void launch(Launch how, KeyValueStore& store, SettingsKeyValueStore* settings = nullptr)
    {
        if (!how.demo) {
            simulator.run("window", std::chrono::milliseconds(100), [] { return std::chrono::system_clock::now(); });
        }
        controller = std::make_unique<TavrikBleCentral>(TavrikBleCentral::Environment {
            central, scheduler, systemClock(), random, store, simulator.directory(), true, {}, {}, answerBound });
        if (how.demo) {
            controller->beginReviewDemo();
        }
        app = std::make_unique<TavrikLinkApplication>(AppOptions { .demo = how.demo },
            TavrikLinkApplication::Environment { scheduler, TavrikResources(QStringLiteral("/nonexistent/bin")),
                [this](int status) { exits.push_back(status); }, how.handleSignals, controller.get(), &systemClock(),
                how.backupFilePanel, settings });
        app->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app->mainWindow()));
        ASSERT_TRUE(processEventsUntil([&] { return controller->hasLoadedData(); }, deadlineMs));
    }

    void launch(bool demo, KeyValueStore& store, SettingsKeyValueStore* settings = nullptr)
    {
        launch(Launch { .demo = demo }, store, settings);
    }

    ContentView& content() { return *app->contentView(); }
    ContentViewPresenter& window() { return content().presenter(); }

    // Where a key pressed now goes: the focused widget in the given window (a sheet or popover),
    // or that window itself.
    static QWidget* keyTarget(QWidget* window)
    {
        QWidget* focus = QApplication::focusWidget();
        if (window && window->isWindow()) {
            return focus && focus->window() == window ? focus : window;
        }
        return focus ? focus : window;
    }

    template <class T>
    static T* find(QObject* in, const char* name)
    {
        auto* found = in ? in->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // A few turns of the loop, as the window takes between a user's actions.
    static void settle()
    {
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::processEvents();
        }
    }

    // The device stops advertising (out of range, battery): the window finds it gone.
    void goAway()
    {
        if (!controller->virtualTavrikConnected()) {
            return;
        }
        simulator.stop();
        simulator.removeAdvertisement();
        controller->localLink().pollAdvertisement();
        ASSERT_TRUE(processEventsUntil([&] { return !controller->virtualTavrikConnected(); }, deadlineMs));
        settle();
    }

    // The same device advertises again: the window finds it and reads its data.
    void comeBack()
    {
        simulator.run("window", std::chrono::milliseconds(100), [] { return std::chrono::system_clock::now(); });
        ASSERT_TRUE(processEventsUntil([&] { return controller->hasLoadedData(); }, deadlineMs));
        settle();
    }

    // A click on the sidebar's row of that label.
    void clickSidebarRow(const std::string& label)
    {
        SidebarView* view = content().sidebar();
        QListView* sidebar = view;
        const auto& rows = view->rows();
        const auto row = std::ranges::find_if(rows, [&](const auto& candidate) { return candidate.label == label; });
        ASSERT_NE(row, rows.end()) << label;
        const QModelIndex index = sidebar->model()->index(static_cast<int>(row - rows.begin()), 0);
        sidebar->scrollTo(index);
        // Through the window, as the desktop delivers it: a click outside an open popover closes the
        // popover and goes no further, so it takes a second one.
        QWidget* viewport = sidebar->viewport();
        const QPoint point = viewport->mapTo(viewport->window(), sidebar->visualRect(index).center());
        const int clicks = QApplication::activePopupWidget() ? 2 : 1;
        for (int click = 0; click < clicks; ++click) {
            QTest::mouseClick(viewport->window()->windowHandle(), Qt::LeftButton, {}, point);
            settle();
        }
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    }

    RoutineDetailEditor* routineEditor() { return content().findChild<RoutineDetailEditor*>(); }

    // Opens the row's sheet from the keyboard: the list takes the focus, Home, Down, Return.
    void openHierarchyRow(int row)
    {
        RoutineHierarchyView* list = routineEditor()->hierarchyView();
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Home);
        for (int down = 0; down < row; ++down) {
            QTest::keyClick(list, Qt::Key_Down);
        }
        QTest::keyClick(list, Qt::Key_Return);
        settle();
    }

    // The keys go where the user sees them go: to a sheet or popover once it is active.
    template <class Window>
    static Window* active(Window* window)
    {
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        }
        return window;
    }

    // Clicks into the field and types over what it holds.
    static void typeOver(QLineEdit* field, const QString& text)
    {
        QTest::mouseClick(field, Qt::LeftButton);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
    }

    // Waits for the quit to let the program end.
    void expectExit()
    {
        ASSERT_TRUE(processEventsUntil([&] { return !exits.empty(); }, deadlineMs));
        EXPECT_EQ(exits, std::vector<int>({ 0 }));
    }

    // As main() returns once the loop has ended: what was left for later is deleted, then the window
    // and everything in it go before the controller.
    void endProgram()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace tavrik::test
