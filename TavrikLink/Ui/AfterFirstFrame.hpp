#pragma once

#include <functional>

class QObject;
class QWidget;

namespace tavrik {

// Runs `run` once, in the loop's turn after `window` has drawn its first frame, when that frame is
// on the screen; never once `context` is gone. For work the first frame does not show, which would
// otherwise hold it up.
void afterFirstFrame(QWidget* window, QObject* context, std::function<void()> run);

} // namespace tavrik
