/*
 * A tool button that opens a popover listing the tags a presenter offers, for choosing one. A
 * click calls the presenter's open; the presenter's presentedChanged then drives syncPopover,
 * which creates the popover on true and hides and deletes it on false. The popover holds a TagList
 * over a TagRows model that reads the presenter's tags directly. It resets the model and refits
 * the list height whenever the tags change. A choice goes to the presenter's choose, and any
 * hiding of the popover calls its dismiss. Both the button and the popover hold the presenter
 * through QPointer, so a destroyed presenter is never called.
 */
#include "TavrikLink/Ui/StartTagPicker.hpp"

#include "TavrikLink/Ui/PlainText.hpp"
#include "TavrikLink/Ui/Popover.hpp"
#include "TavrikLink/Ui/SymbolIcon.hpp"
#include "TavrikLink/Views/StartTagPickerPresenter.hpp"

#include <QAbstractListModel>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QVBoxLayout>

namespace tavrik {

namespace {

// The presenter's offer as list rows: the name beside the tag symbol, one line, 32 points high. Rows
// are drawn as they scroll into view, so a long offer opens as fast as a short one.
class TagRows : public QAbstractListModel {
public:
    TagRows(StartTagPickerPresenter& presenter, QIcon symbol, QObject* parent)
        : QAbstractListModel(parent)
        , presenter(presenter)
        , symbol(std::move(symbol))
    {
        // Rows are read straight from presenter.tags(), so any change resets the whole model.
        connect(&presenter, &StartTagPickerPresenter::tagsChanged, this, [this] {
            beginResetModel();
            endResetModel();
        });
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A flat list: any valid parent has no children.
        return parent.isValid() ? 0 : static_cast<int>(presenter.tags().size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // An index past the current count, for example one left over after the tags shrank, yields
        // an empty value.
        if (!index.isValid() || index.row() >= rowCount()) {
            return {};
        }
        switch (role) {
        case Qt::DisplayRole:
            return name(index);
        case Qt::ToolTipRole:
            return plainText::toolTip(name(index));
        case Qt::DecorationRole:
            return symbol;
        case Qt::SizeHintRole:
            // Width 0 leaves the width to the view; only the height comes from the presenter.
            return QSize(0, StartTagPickerPresenter::rowHeight);
        default:
            return {};
        }
    }

private:
    QString name(const QModelIndex& index) const
    {
        return QString::fromStdString(presenter.tags()[static_cast<std::size_t>(index.row())].name);
    }

    StartTagPickerPresenter& presenter;
    QIcon symbol;
};

// A click on a row, or Return on the current one, chooses it.
class TagList : public QListView {
public:
    TagList(StartTagPickerPresenter& presenter, QWidget* parent)
        : QListView(parent)
        , presenter(presenter)
    {
        connect(this, &QListView::clicked, this, [this](const QModelIndex& index) { choose(index); });
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Return with no current row falls through to the base class.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
            choose(currentIndex());
            return;
        }
        QListView::keyPressEvent(event);
    }

private:
    // The row number goes to the presenter unchanged, as an index into its tags.
    void choose(const QModelIndex& index) { presenter.choose(static_cast<std::size_t>(index.row())); }

    StartTagPickerPresenter& presenter;
};

// The popover: clicking elsewhere or Escape closes it and chooses nothing.
class Popover : public QFrame, public BoundView {
public:
    Popover(StartTagPickerPresenter& presenter, QWidget* parent)
        : QFrame(parent, Qt::Popup)
        , BoundView(this)
        , picker(&presenter)
    {
        setObjectName(QStringLiteral("startTagPopover"));
        setFrameShape(QFrame::StyledPanel);
        setFixedWidth(StartTagPickerPresenter::popoverWidth);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(12);
        auto* title = plainText::label(this, StartTagPickerPresenter::listTitle());
        QFont font = title->font();
        font.setBold(true);
        title->setFont(font);
        layout->addWidget(title);
        list = new TagList(presenter, this);
        list->setObjectName(QStringLiteral("startTagList"));
        list->setFrameShape(QFrame::NoFrame);
        // Uniform sizes let the view skip measuring each row, which a long offer needs.
        list->setUniformItemSizes(true);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        list->setTextElideMode(Qt::ElideMiddle);
        list->setMouseTracking(true);
        list->setIconSize(QSize(14, 14));
        // The current row (for the keyboard) is not a selection: nothing is chosen until a click or Return.
        list->setSelectionMode(QAbstractItemView::NoSelection);
        QPalette palette = list->palette();
        // The list's background takes the window colour, so it blends into the popover.
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        list->setPalette(palette);
        // The model is parented to the list and is deleted with it.
        list->setModel(new TagRows(
            presenter, symbolIcon(QStringLiteral("tag.fill"), palette.color(QPalette::PlaceholderText)), list));
        layout->addWidget(list);
        // Fitted once now, and again on each tagsChanged.
        fitList();
        listen(&presenter, &StartTagPickerPresenter::tagsChanged, this, [this] { fitList(); });
    }

    QListView* tagList() const { return list; }

protected:
    void hideEvent(QHideEvent* event) override
    {
        QFrame::hideEvent(event);
        // Tells the presenter the popover closed, whether by a click outside, Escape or
        // syncPopover hiding it. The QPointer is null once the presenter is destroyed, so no call
        // is made then.
        if (isBound() && picker) {
            picker->dismiss();
        }
    }

private:
    void fitList()
    {
        if (!picker) {
            return;
        }
        // The height comes from the presenter's listHeight.
        list->setFixedHeight(picker->listHeight());
        // The first row becomes current so Return works at once. This happens only when no row is
        // current, so the keyboard's place survives tag updates.
        if (list->model()->rowCount() > 0 && !list->currentIndex().isValid()) {
            list->setCurrentIndex(list->model()->index(0, 0));
        }
    }

    QPointer<StartTagPickerPresenter> picker;
    QListView* list = nullptr;
};

} // namespace

StartTagPicker::StartTagPicker(StartTagPickerPresenter& presenter, QWidget* parent)
    : QToolButton(parent)
    , BoundView(this)
    , picker(&presenter)
{
    setObjectName(QStringLiteral("addStartTagButton"));
    setText(StartTagPickerPresenter::buttonTitle());
    setIcon(symbolIcon(QStringLiteral("plus")));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The button does not show the popover itself; it waits for presentedChanged from the
    // presenter.
    listen(this, &QToolButton::clicked, &presenter, &StartTagPickerPresenter::open);
    listen(&presenter, &StartTagPickerPresenter::presentedChanged, this, &StartTagPicker::syncPopover);
}

void StartTagPicker::syncPopover(bool presented)
{
    if (!presented) {
        if (popup) {
            // popup is cleared before hide, because hiding runs hideEvent and so dismiss. A
            // re-entrant syncPopover during that call finds no popup.
            QFrame* closing = popup;
            popup = nullptr;
            closing->hide();
            // Deleted once control returns to the event loop.
            closing->deleteLater();
        }
        return;
    }
    // Only one popover at a time: presented true while one is open does nothing, and nothing is
    // created once the presenter is gone.
    if (!popup && picker) {
        auto* shown = new Popover(*picker, this);
        popup = shown;
        placePopover(shown, this);
        shown->show();
        // Focus goes to the list so arrows and Return work without a click.
        shown->tagList()->setFocus();
    }
}

} // namespace tavrik
