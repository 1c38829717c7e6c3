#include "TavrikLink/Ui/AfterFirstFrame.hpp"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace tavrik {

namespace {

class FirstFrameWatch final : public QObject {
public:
    FirstFrameWatch(QWidget* window, QObject* context, std::function<void()> run)
        : QObject(context)
        , run(std::move(run))
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // The window paints first, its children after it: the frame is whole and on the
            // screen at the next turn.
            QTimer::singleShot(0, this, [this] {
                const std::function<void()> due = std::move(run);
                deleteLater();
                due();
            });
        }
        return false;
    }

private:
    std::function<void()> run;
};

} // namespace

void afterFirstFrame(QWidget* window, QObject* context, std::function<void()> run)
{
    new FirstFrameWatch(window, context, std::move(run));
}

} // namespace tavrik
