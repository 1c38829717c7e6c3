#pragma once

#include <QMessageBox>

namespace tavrik {

class WrappingLabel;

// A message box whose message may hold a word of any length, as a name or a refusal from the
// device may: the message is shown literally and broken where it meets the edge, even inside a
// word, and the box is as wide as the message reads well, but never wider than its screen.
class AlertBox : public QMessageBox {
    Q_OBJECT
public:
    explicit AlertBox(QWidget* parent = nullptr);

    // The message under the title; the box's informativeText() answers with it.
    void setMessage(const QString& text);
    WrappingLabel* messageLabel() const { return message; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Puts the message where the message box would put its own label, which never shows: the box
    // lays itself out anew whenever its text, icon or style changes.
    void placeMessage();
    // Sizes the shown box anew for its message.
    void refit();
    // As wide as the message reads well, and as the box's other parts leave room for on the screen.
    void fitMessageWidth();

    WrappingLabel* message;
    // Shown and placed over its window: from then on it keeps its place as it changes size.
    bool standing = false;
};

} // namespace tavrik
