#include "tests/e2e/DeviceAwayWindow.hpp"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrik::test {
namespace {

// A change the user made on Tavrik A that A had not taken when it went away.
enum class Change { stepDetails, title, reorder, newSchedule, mute, deleteRoutine, deleteTag, deleteSchedule };
// Where the window tells what became of it.
enum class Place { routinePane, tagPane, settingsPane, titleBar };

struct GivenUpCase {
    const char* name;
    Change change;
    Place place;
    // The change as the window names it.
    std::string words;
    // Sent as A went and never answered, so A may hold it; otherwise left in a sheet or question
    // and never sent.
    bool sent;
};

void PrintTo(const GivenUpCase& value, std::ostream* out)
{
    *out << value.name;
}

// A's changes are given up once another Tavrik, B, is loaded in its place: B shows where each was
// made, by name, that it was not saved (or, sent and never answered, that A may not have saved it),
// and A, back later, receives none of them.
class GivenUpForAnotherTavrikTest : public TwoTavrikTest, public ::testing::WithParamInterface<GivenUpCase> {
protected:
    GivenUpForAnotherTavrikTest()
    {
        simulator.data.tags.push_back({ 5, "04 A3", "Shelf" });
        ScheduledRoutine seven;
        seven.id = 1;
        seven.routineId = 1;
        seven.hour = 7;
        seven.minute = 0;
        seven.days = 127;
        seven.enabled = true;
        seven.type = "recurring";
        simulator.data.schedules = { seven };
        simulator.data.settings = SyncSettingsPayload(false, std::nullopt);
        other.tags = { { 3, "04 B1", "Garage" }, { 4, "04 B2", "Gate" } };
        other.routines = {
            RoutinePayload { 1, "Workshop", { RoutineStepPayload { 11, 0, 0, "3", 60, "Oil chain", 0 } }, {}, {} },
        };
        ScheduledRoutine evening = seven;
        evening.hour = 21;
        evening.minute = 30;
        other.schedules = { evening };
        other.settings = SyncSettingsPayload(false, std::nullopt);
    }

    // Made while A is out of reach: in a sheet or question left open as it went, or sent as it went
    // and never heard.
    void change()
    {
        const auto whileFading = [&](const std::function<void()>& make) {
            fading = true;
            make();
            settle();
            ASSERT_TRUE(processEventsUntil([&] { return editsTo("window").size() > editsBefore; }, deadlineMs));
            goAway();
        };
        switch (GetParam().change) {
        case Change::stepDetails: {
            clickSidebarRow("Morning");
            openHierarchyRow(0);
            QDialog* sheet = active(routineEditor()->stepSheet());
            ASSERT_NE(sheet, nullptr);
            typeOver(find<QLineEdit>(sheet, "durationField"), QStringLiteral("2:45"));
            goAway();
            ASSERT_FALSE(HasFatalFailure());
            QTest::mouseClick(find<QPushButton>(sheet, "doneButton"), Qt::LeftButton);
            break;
        }
        case Change::title:
            clickSidebarRow("Morning");
            whileFading([&] {
                QLineEdit* title = find<QLineEdit>(routineEditor(), "routineTitleField");
                typeOver(title, QStringLiteral("Morning run"));
                QTest::keyClick(title, Qt::Key_Tab);
            });
            break;
        case Change::reorder:
            clickSidebarRow("Morning");
            whileFading([&] {
                QWidget* list = routineEditor()->hierarchyView();
                list->setFocus();
                QTest::keyClick(list, Qt::Key_Home);
                QTest::keyClick(list, Qt::Key_Down, Qt::AltModifier);
            });
            break;
        case Change::newSchedule:
            clickSidebarRow("Morning");
            whileFading([&] { QTest::mouseClick(find<QPushButton>(&content(), "addSchedule"), Qt::LeftButton); });
            break;
        case Change::mute:
            whileFading([&] { tickMute(); });
            break;
        case Change::deleteRoutine:
            clickSidebarRow("Evening");
            QTest::mouseClick(find<QPushButton>(&content(), "deleteRoutineButton"), Qt::LeftButton);
            settle();
            goAway();
            ASSERT_FALSE(HasFatalFailure());
            press(QStringLiteral("Delete"));
            break;
        case Change::deleteTag:
            clickSidebarRow("Shelf");
            whileFading([&] { QTest::mouseClick(find<QPushButton>(&content(), "deleteTagButton"), Qt::LeftButton); });
            break;
        case Change::deleteSchedule:
            clickSidebarRow("Morning");
            QTest::mouseClick(find<QToolButton>(&content(), "deleteSchedule"), Qt::LeftButton);
            settle();
            goAway();
            ASSERT_FALSE(HasFatalFailure());
            press(QStringLiteral("Delete"));
            break;
        }
        settle();
        fading = false;
    }

    // The text the place shows, none when it shows none or is not on screen.
    std::optional<std::string> shownAt(Place place)
    {
        const char* name = "";
        switch (place) {
        case Place::routinePane:
            name = "routineErrorText";
            break;
        case Place::tagPane:
            name = "tagError";
            break;
        case Place::settingsPane:
            name = "settingsError";
            break;
        case Place::titleBar:
            name = "deviceRefusalStatus";
            break;
        }
        auto* label = content().findChild<QLabel*>(QString::fromLatin1(name));
        if (!label || !label->isVisible()) {
            return std::nullopt;
        }
        return label->text().toStdString();
    }

    std::size_t editsBefore = 0;
};

TEST_P(GivenUpForAnotherTavrikTest, AChangeGivenUpForAnotherTavrikIsToldWhereItWasMadeAsNotSaved)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    const SyncDataEnvelope aOwn = simulator.data;
    editsBefore = editsTo("window").size();
    change();
    ASSERT_FALSE(HasFatalFailure());
    anotherDeviceAppears();
    ASSERT_FALSE(HasFatalFailure());

    const std::string told
        = (GetParam().sent ? "Tavrik did not answer before another Tavrik was loaded, so it may not have saved: "
                           : "Not saved on Tavrik, as it was made on another Tavrik: ")
        + GetParam().words + ".";
    EXPECT_EQ(shownAt(GetParam().place), told);
    // Never under a pane of B's data.
    if (GetParam().place == Place::titleBar) {
        clickSidebarRow("Workshop");
        EXPECT_EQ(controller->scheduleError(), std::nullopt);
        EXPECT_EQ(shownAt(Place::titleBar), told) << "told until the user's next change";
    }
    EXPECT_TRUE(editsTo("other").empty()) << ::testing::PrintToString(editsTo("other"));

    // B goes and A comes back: nothing was kept for it.
    const SyncDataEnvelope bOwn = simulator.data;
    goAway();
    ASSERT_FALSE(HasFatalFailure());
    simulator.data = aOwn;
    const std::size_t toA = editsTo("window").size();
    comeBack();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waitForEditsToSettle());
    const std::vector<std::string> edits = editsTo("window");
    EXPECT_EQ(std::vector<std::string>(edits.begin() + static_cast<std::ptrdiff_t>(toA), edits.end()),
        std::vector<std::string> {});
    EXPECT_EQ(simulator.data, aOwn);
    EXPECT_EQ(controller->routineError(), std::nullopt);
    EXPECT_EQ(controller->tagError(), std::nullopt);
    EXPECT_EQ(controller->scheduleError(), std::nullopt);
    EXPECT_EQ(controller->settingsError(), std::nullopt);
    EXPECT_EQ(bOwn, other) << "B kept its own data";
}

INSTANTIATE_TEST_SUITE_P(Program, GivenUpForAnotherTavrikTest,
    ::testing::Values(
        GivenUpCase { "StepDetails", Change::stepDetails, Place::routinePane, "routine \u201cMorning\u201d", false },
        GivenUpCase { "Title", Change::title, Place::routinePane, "routine \u201cMorning run\u201d", true },
        GivenUpCase { "Reorder", Change::reorder, Place::routinePane, "routine \u201cMorning\u201d", true },
        GivenUpCase { "NewSchedule", Change::newSchedule, Place::titleBar, "new schedule of \u201cMorning\u201d", true },
        GivenUpCase { "Mute", Change::mute, Place::settingsPane, "Mute non-alarm sounds on", true },
        GivenUpCase {
            "DeleteRoutine", Change::deleteRoutine, Place::routinePane, "deleted routine \u201cEvening\u201d", false },
        GivenUpCase { "DeleteTag", Change::deleteTag, Place::tagPane, "deleted tag \u201cShelf\u201d", true },
        GivenUpCase { "DeleteSchedule", Change::deleteSchedule, Place::titleBar,
            "deleted schedule of \u201cMorning\u201d at 07:00", false }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavrik::test
