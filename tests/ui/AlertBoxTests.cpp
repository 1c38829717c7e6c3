/*
 * Checks that a warning box already on screen stays whole after each of four changes: reworded
 * from a short message, reworded from no message, given another style, or given a larger font.
 * Each parameter pairs the message first raised through the queue with a function that changes the
 * shown box afterwards. The test raises the alert into a window of 900 by 648, waits for the box,
 * applies the change and runs the event loop three times. It then checks that the same box is
 * still shown, that it shows the long word in sight, and that its frame lies within the screen's
 * available area.
 */
#include "TavrikLink/Ui/AlertBox.hpp"
#include "TavrikLink/Ui/WindowAlertView.hpp"
#include "TavrikLink/Views/WindowAlertQueue.hpp"
#include "tests/ui/WordsInSight.hpp"

#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace tavrik::test {
namespace {

// A shown alert that changes: what it said first, and what changes it.
struct AlertChange {
    const char* name;
    std::string first;
    // Receives the queue to reword, the box to restyle or refont, and the fixture's style holder,
    // so a new style is owned by the fixture rather than the lambda.
    std::function<void(WindowAlertQueue&, AlertBox&, std::unique_ptr<QStyle>&)> change;
};

// Lets googletest print a case by its name instead of by its bytes.
void PrintTo(const AlertChange& change, std::ostream* out)
{
    *out << change.name;
}

class AlertBoxTest : public ::testing::TestWithParam<AlertChange> {
protected:
    // Outlives the box that may be given it.
    std::unique_ptr<QStyle> style;
    QWidget window;
    WindowAlertQueue queue;
    std::unique_ptr<WindowAlertView> alerts;

    // Destroys the view, and any box it shows, while the window, queue and style are all still
    // alive.
    void TearDown() override { alerts.reset(); }
};

// The box lays itself out anew when its message is reworded, or its style or font changes: the
// message keeps its place in it, shows a long word whole, and the box stays on the screen.
TEST_P(AlertBoxTest, AMessageChangedWhileShownStaysWholeInTheBox)
{
    window.resize(900, 648);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    alerts = std::make_unique<WindowAlertView>(queue, &window);
    using Role = WindowAlertQueue::Button::Role;
    queue.raise({ "refusal", "Not Saved", GetParam().first,
        { { "OK", Role::normal, {} }, { "Cancel", Role::cancel, {} } }, WindowAlertQueue::Kind::warning });
    AlertBox* box = alerts->shownBox();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));

    GetParam().change(queue, *box, style);
    // A few turns of the loop let the box take in the change and lay itself out before its
    // geometry is read.
    for (int turn = 0; turn < 3; ++turn) {
        QCoreApplication::processEvents();
    }

    EXPECT_EQ(alerts->shownBox(), box);
    EXPECT_TRUE(showsWordInSight(*box, longWord()));
    const QRect frame = box->frameGeometry();
    EXPECT_TRUE(box->screen()->availableGeometry().contains(frame))
        << "the box spans x " << frame.left() << ".." << frame.right() << ", y " << frame.top() << ".."
        << frame.bottom();
}

// Starts the style and font cases and ends both rewording cases, so the long word is on show in
// every case when the checks run.
const std::string refusal = "Tavrik refused it: " + longWord();

INSTANTIATE_TEST_SUITE_P(Changes, AlertBoxTest,
    ::testing::Values(AlertChange { "RewordedFromAShortMessage", "Waiting for Tavrik.",
                          [](WindowAlertQueue& queue, AlertBox&, auto&) { queue.reword("refusal", refusal); } },
        AlertChange { "RewordedFromNoMessage", "",
            [](WindowAlertQueue& queue, AlertBox&, auto&) { queue.reword("refusal", refusal); } },
        AlertChange { "StyleChanged", refusal,
            [](WindowAlertQueue&, AlertBox& box, std::unique_ptr<QStyle>& style) {
                style.reset(QStyleFactory::create(QStringLiteral("Windows")));
                ASSERT_NE(style, nullptr);
                box.setStyle(style.get());
            } },
        AlertChange { "FontGrown", refusal,
            [](WindowAlertQueue&, AlertBox& box, auto&) {
                QFont larger = box.font();
                larger.setPointSizeF(larger.pointSizeF() * 1.5);
                box.setFont(larger);
            } }),
    [](const ::testing::TestParamInfo<AlertChange>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavrik::test
