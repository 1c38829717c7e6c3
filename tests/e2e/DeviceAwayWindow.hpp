#pragma once

#include "TavrikLink/Ui/SettingsPane.hpp"
#include "TavrikLink/Ui/TagEditorView.hpp"
#include "TavrikLink/Ui/TagPaneView.hpp"
#include "TavrikLink/Ui/WindowAlertView.hpp"
#include "tests/e2e/ProgramWindow.hpp"
#include "tests/support/DeviceStore.hpp"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QDialog>
#include <QMessageBox>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace tavrik::test {

// The program over a Tavrik on the local link that keeps what it is told, as the device does, and
// that the user can take out of range and bring back.
class DeviceAwayTest : public ProgramWindowTest {
protected:
    DeviceAwayTest()
    {
        simulator.data.routines = {
            RoutinePayload { 1, "Morning",
                { RoutineStepPayload { 11, 0, 0, "3", 120, "Stretch", 0 },
                    RoutineStepPayload { 12, 0, 10, "4", 30, "Sweep", 0 } },
                { RoutineGroupPayload { 10, 1, "Quick tidy", RoutineGroupMode::timebox, 300 } }, {} },
            RoutinePayload { 2, "Evening", { RoutineStepPayload { 21, 0, 0, "4", 120, "Read", 0 } }, {}, {} },
        };
        simulator.answerCommand = [this](const std::string& channel, const std::string& command) {
            // Out of reach already, though still advertised: what the window sends is lost.
            if (fading) {
                return std::vector<Json> {};
            }
            return DeviceStore::apply(simulator.data, channel, command);
        };
        simulator.letsGo = [this] { return !fading; };
    }

    bool fading = false;

    void start()
    {
        launch(false, defaults);
        controller->dismissTimeSyncNotice();
    }

    bool waitForCommand(const std::string& command)
    {
        return processEventsUntil(
            [&] {
                const auto commands = simulator.receivedCommands();
                return std::ranges::find(commands, command) != commands.end();
            },
            deadlineMs);
    }

    // Until what the user typed has gone to the device and been answered, if it went anywhere.
    bool waitForEditsToSettle()
    {
        settle();
        return processEventsUntil([&] { return ControllerProbe(*controller).editsAtRest(); }, deadlineMs);
    }

    // Add Tag's sheet, while it is open.
    QDialog* tagSheet()
    {
        for (QDialog* dialog : content().findChildren<QDialog*>(QStringLiteral("tagEditorSheet"))) {
            if (dialog->isVisible()) {
                return dialog;
            }
        }
        return nullptr;
    }

    // Add Tag chosen in the sidebar: its sheet's editor once the name field is up, or null.
    TagEditorView* openAddTag()
    {
        clickSidebarRow("Add Tag");
        const auto editor = [&]() -> TagEditorView* {
            auto* shown = tagSheet() ? tagSheet()->findChild<TagEditorView*>() : nullptr;
            return shown && shown->nameField()->isVisibleTo(shown) ? shown : nullptr;
        };
        processEventsUntil([&] { return editor() != nullptr; }, deadlineMs);
        return editor();
    }

    // The question the window shows, if any.
    QMessageBox* shownQuestion() { return content().alertView()->shownBox(); }

    // Presses the shown question's button of that text.
    void press(const QString& text)
    {
        QMessageBox* box = shownQuestion();
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == text) {
                QTest::mouseClick(button, Qt::LeftButton);
                settle();
                return;
            }
        }
        ADD_FAILURE() << "no button " << text.toStdString();
    }

    bool logged(const std::string& line) const
    {
        return std::ranges::any_of(
            controller->logItems(), [&](const TavrikLogEntry& entry) { return entry.text.starts_with(line); });
    }

    // The tag's name typed over in its pane and the field left with Tab.
    void renameTag(const std::string& label, const QString& name)
    {
        clickSidebarRow(label);
        auto* pane = content().findChild<TagPaneView*>();
        ASSERT_NE(pane, nullptr);
        typeOver(pane->nameField(), name);
        QTest::keyClick(pane->nameField(), Qt::Key_Tab);
    }

    // Mute ticked in Settings.
    void tickMute()
    {
        clickSidebarRow("Settings");
        auto* pane = content().findChild<SettingsPane*>();
        ASSERT_NE(pane, nullptr);
        QCheckBox* mute = pane->muteToggle();
        QTest::mouseClick(mute, Qt::LeftButton, {}, QPoint(4, mute->height() / 2));
    }

    const RoutinePayload& deviceRoutine(std::uint32_t id)
    {
        return *std::ranges::find_if(simulator.data.routines, [id](const RoutinePayload& r) { return r.id == id; });
    }

    // What the step list shows in the row's given role.
    QString shownInRow(int row, int role)
    {
        QTreeView* list = routineEditor()->hierarchyView();
        QAbstractItemModel* model = list->model();
        return model->data(model->index(row, 0), role).toString();
    }
};

// Device A is loaded and edited; it goes away and another Tavrik, B, with a session and data of its
// own (whose item ids meet A's, as every device counts from 1), may be found and loaded instead.
class TwoTavrikTest : public DeviceAwayTest {
protected:
    // B's data: of the same firmware as A's until a test says otherwise.
    SyncDataEnvelope other = simulator.data;

    // B advertises with a session of its own; the window finds it and reads its data.
    void anotherDeviceAppears()
    {
        simulator.data = other;
        simulator.run("other", std::chrono::milliseconds(100), [] { return std::chrono::system_clock::now(); });
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return controller->hasLoadedData() && !controller->routineSummaries().empty()
                    && controller->routineSummaries().front().label == other.routines.front().label;
            },
            deadlineMs))
            << ::testing::PrintToString(controller->logEntries());
        settle();
    }

    // The edits a session's device received, in order.
    std::vector<std::string> editsTo(const std::string& session) const
    {
        std::vector<std::string> edits;
        for (const auto& line : simulator.received()) {
            const std::string text = line.text();
            if (line.session == session && !text.starts_with("{") && !text.starts_with("system:")
                && !text.starts_with("clock:")) {
                edits.push_back(text);
            }
        }
        return edits;
    }
};

} // namespace tavrik::test
