#pragma once

#include "TavrikLink/Ui/ContentView.hpp"
#include "TavrikLink/Ui/TavrikLinkApplication.hpp"
#include "TavrikLink/Ui/TavrikLinkMainWindow.hpp"
#include "tests/controller/ControllerTestSupport.hpp"
#include "tests/support/qt/QtTestSupport.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace tavrik::test {

// Watches a window's frames: calls `atFirstFrame` as the first one is drawn, and counts what is drawn
// into the window once that frame is whole.
class FrameWatch final : public QObject {
public:
    explicit FrameWatch(QWidget& window, std::function<void()> atFirstFrame = {})
        : window(window)
        , atFirstFrame(std::move(atFirstFrame))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~FrameWatch() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool firstFrameDrawn() const { return drawn; }
    int paintsSinceFirstFrame() const { return laterPaints; }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = event->type() == QEvent::Paint ? qobject_cast<QWidget*>(watched) : nullptr;
        if (!widget || widget->window() != &window) {
            return false;
        }
        if (drawn) {
            ++laterPaints;
        } else if (!drawing) {
            drawing = true;
            if (atFirstFrame) {
                atFirstFrame();
            }
            // The window and its children paint in one go: the frame is whole at the next turn.
            QTimer::singleShot(0, this, [this] { drawn = true; });
        }
        return false;
    }

private:
    QWidget& window;
    std::function<void()> atFirstFrame;
    bool drawing = false;
    bool drawn = false;
    int laterPaints = 0;
};

// Shows the program's window and lets it draw its first frame; the watch goes on counting what is
// drawn after that frame.
inline std::unique_ptr<FrameWatch> showUntilFirstFrame(TavrikLinkApplication& app)
{
    auto frames = std::make_unique<FrameWatch>(app.mainWindow());
    app.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&app.mainWindow()));
    EXPECT_TRUE(processEventsUntil([&] { return frames->firstFrameDrawn(); }));
    return frames;
}

// The real window over a real controller and the fake adapter; the test puts a fake Tavrik in range
// first when it wants the window to load one.
class WindowTest : public ControllerTest {
protected:
    std::unique_ptr<TavrikLinkApplication> app;

    // Shows the window on a new controller, lets it draw its first frame and run its first load.
    void openWindow()
    {
        makeController();
        app = std::make_unique<TavrikLinkApplication>(AppOptions {},
            TavrikLinkApplication::Environment { scheduler, TavrikResources(QStringLiteral("/nonexistent/bin")),
                [](int) {}, false, controller.get(), &clock });
        showUntilFirstFrame(*app);
        settle();
    }

    void TearDown() override { app.reset(); }

    ContentView& view() { return *app->contentView(); }
};

} // namespace tavrik::test
