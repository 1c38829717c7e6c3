#pragma once

#include <QMetaObject>
#include <QObject>

#include <utility>
#include <vector>

class QWidget;

namespace tavrik {

// A widget that shows a presenter and forwards input to it. Its connections are made through
// listen() and end when the view goes, before its widget destructor hides, unfocuses and deletes
// its children, together with those of every bound view inside it: a field that loses the focus or
// leaves the screen as its window goes never commits into a half-destroyed view or a presenter that
// is already gone, and a presenter's change never reaches a view being destroyed.
//
// Nothing is committed on the way down, then: the road that ends the editing (Done, leaving the
// field, a quit) commits what the user typed first, explicitly, through finishEditing().
//
// A view inherits this after its Qt widget class, so that it goes first.
class BoundView {
public:
    BoundView(const BoundView&) = delete;
    BoundView& operator=(const BoundView&) = delete;

    // Commits what the user typed here, as leaving the editor would. Views without typing do nothing.
    virtual void finishEditing() { }
    // False from the moment the view, or a view around it, begins to go.
    bool isBound() const { return bound; }

    // Every bound view at `root` or below, sheets and popovers included, commits what was typed,
    // the innermost first (a field before the sheet that holds it).
    static void finishEditingBelow(QWidget* root);

protected:
    explicit BoundView(QWidget* self);
    virtual ~BoundView();

    template <typename... Arguments>
    void listen(Arguments&&... arguments)
    {
        connections.push_back(QObject::connect(std::forward<Arguments>(arguments)...));
    }

private:
    void unbind();

    QWidget* self;
    std::vector<QMetaObject::Connection> connections;
    bool bound = true;
};

} // namespace tavrik
