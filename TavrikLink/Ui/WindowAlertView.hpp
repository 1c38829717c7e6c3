#pragma once

#include "TavrikLink/Ui/AlertBox.hpp"

#include <QObject>
#include <QPointer>

#include <string>

class QWidget;

namespace tavrik {

class WindowAlertQueue;

// Shows the queue's current alert as a window-modal message box and answers the queue with the
// button the user chose.
class WindowAlertView : public QObject {
    Q_OBJECT
public:
    WindowAlertView(WindowAlertQueue& queue, QWidget* window);
    ~WindowAlertView() override;

    AlertBox* shownBox() const { return box; }

private:
    void showCurrent();

    WindowAlertQueue& queue;
    QWidget* window;
    QPointer<AlertBox> box;
    std::string shownKey;
};

} // namespace tavrik
