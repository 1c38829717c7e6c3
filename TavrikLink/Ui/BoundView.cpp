#include "TavrikLink/Ui/BoundView.hpp"

#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace tavrik {

namespace {

// Bound views at `root` and below, each after every view inside it.
std::vector<QPointer<QWidget>> boundViewsInnermostFirst(QWidget* root)
{
    // findChildren lists a widget before the widgets inside it.
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    std::vector<QPointer<QWidget>> views;
    for (auto widget = widgets.crbegin(); widget != widgets.crend(); ++widget) {
        if (dynamic_cast<BoundView*>(*widget)) {
            views.emplace_back(*widget);
        }
    }
    return views;
}

} // namespace

BoundView::BoundView(QWidget* self)
    : self(self)
{
}

BoundView::~BoundView()
{
    // The widget part is still whole here; the view's own part is not.
    unbind();
    for (QWidget* child : self->findChildren<QWidget*>()) {
        if (auto* view = dynamic_cast<BoundView*>(child)) {
            view->unbind();
        }
    }
}

void BoundView::unbind()
{
    bound = false;
    for (const QMetaObject::Connection& connection : connections) {
        QObject::disconnect(connection);
    }
    connections.clear();
}

void BoundView::finishEditingBelow(QWidget* root)
{
    // Finishing one editor may close or delete another (a sheet closed by its Done).
    for (const QPointer<QWidget>& widget : boundViewsInnermostFirst(root)) {
        if (auto* view = widget ? dynamic_cast<BoundView*>(widget.data()) : nullptr; view && view->isBound()) {
            view->finishEditing();
        }
    }
}

} // namespace tavrik
