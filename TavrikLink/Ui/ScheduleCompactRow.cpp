/*
 * Shows one schedule as a row (bell, time, days, an Edit button and a delete button), all read
 * from the ScheduleRowPresenter that the row holds by value. The popover editor is built on the
 * first Edit click and kept for later openings; once it exists, every redraw of the row refreshes
 * its controls too. Each control hands its change straight to the presenter, and the redrawing
 * flag keeps the signals raised by redrawEditor's own updates from going back as edits. Hour and
 * minute text goes to the presenter only when a field is left, Return is pressed or finishEditing
 * runs, and each such commit redraws the editor.
 */
#include "TavrikLink/Ui/ScheduleCompactRow.hpp"

#include "TavrikLink/Ui/PlainText.hpp"
#include "TavrikLink/Ui/Popover.hpp"
#include "TavrikLink/Ui/SymbolIcon.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavrik {

namespace {

// The %1 takes a widget's object name, so the rule matches that one widget by id and not the
// children it contains.
const QString roundedFrameStyle
    = QStringLiteral("#%1 { background: palette(base); border: 1px solid palette(mid); border-radius: 8px; }");

// The length is passed along with the data, so the view need not end in a null character.
QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

ScheduleCompactRow::ScheduleCompactRow(ScheduleRowPresenter model, QWidget* parent)
    : QFrame(parent)
    , BoundView(this)
    , row(std::move(model))
{
    // The name carries the schedule's id: id 7 gives "scheduleRow7", which the style sheet below
    // then selects.
    setObjectName(QStringLiteral("scheduleRow%1").arg(row.schedule().id));
    setStyleSheet(roundedFrameStyle.arg(objectName()));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(12);
    bell = plainText::label(this);
    bell->setObjectName(QStringLiteral("scheduleBell"));
    bell->setFixedWidth(20);
    bell->setAlignment(Qt::AlignCenter);
    layout->addWidget(bell);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    time = plainText::label(this);
    time->setObjectName(QStringLiteral("scheduleTime"));
    QFont headline = time->font();
    headline.setBold(true);
    time->setFont(headline);
    texts->addWidget(time);
    days = plainText::label(this);
    days->setObjectName(QStringLiteral("scheduleDays"));
    QFont caption = days->font();
    // A caption is drawn at 85% of the label's point size.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    days->setFont(caption);
    days->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(days);
    layout->addLayout(texts);
    layout->addStretch();
    edit = new QPushButton(QStringLiteral("Edit"), this);
    edit->setObjectName(QStringLiteral("editSchedule"));
    edit->setFlat(true);
    layout->addWidget(edit);
    remove = new QToolButton(this);
    remove->setObjectName(QStringLiteral("deleteSchedule"));
    remove->setAutoRaise(true);
    remove->setIcon(symbolIcon(QStringLiteral("trash")));
    remove->setToolTip(QStringLiteral("Delete"));
    layout->addWidget(remove);

    listen(edit, &QPushButton::clicked, this, &ScheduleCompactRow::presentEditor);
    // The row does not take itself away here; it only passes the request to the presenter.
    listen(remove, &QToolButton::clicked, this, [this] { row.requestDelete(); });
    redraw();
}

void ScheduleCompactRow::setSchedule(const ScheduledRoutine& schedule)
{
    row.setSchedule(schedule);
    redraw();
}

bool ScheduleCompactRow::isEditorPresented() const
{
    // False until Edit is first clicked, since the popover is null until then; afterwards it is
    // the popover's visibility, because a popup that closes is hidden, not destroyed.
    return popover && popover->isVisible();
}

void ScheduleCompactRow::presentEditor()
{
    // Built once; every later opening reuses the same popover and controls.
    if (!popover) {
        buildEditor();
    }
    // Brings the controls up to the presenter's current state before the popover appears.
    redrawEditor();
    placePopover(popover, edit);
    popover->show();
}

void ScheduleCompactRow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // Only a visible popover follows the row; a hidden one is placed again when it is next
    // presented.
    if (isEditorPresented()) {
        placePopover(popover, edit);
    }
}

QPushButton* ScheduleCompactRow::kindButton(ScheduleKind kind) const
{
    // Every kind other than single maps to the repeats button.
    return kind == ScheduleKind::single ? once : repeats;
}

void ScheduleCompactRow::buildEditor()
{
    // A popup closes itself when the user clicks outside it; nothing else happens on closing.
    popover = new QFrame(this, Qt::Popup);
    popover->setObjectName(QStringLiteral("scheduleEditorPopover"));
    // Wide enough for the kind segments, date, time fields and checkbox on one line.
    popover->setMinimumWidth(520);
    auto* outer = new QVBoxLayout(popover);
    outer->setContentsMargins(12, 12, 12, 12);
    auto* editorFrame = new QFrame(popover);
    editorFrame->setObjectName(QStringLiteral("scheduleInlineEditor"));
    editorFrame->setStyleSheet(roundedFrameStyle.arg(editorFrame->objectName()));
    outer->addWidget(editorFrame);
    auto* form = new QVBoxLayout(editorFrame);
    form->setContentsMargins(12, 12, 12, 12);
    form->setSpacing(10);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(12);
    auto* segments = new QWidget(editorFrame);
    segments->setFixedWidth(150);
    auto* segmentLayout = new QHBoxLayout(segments);
    segmentLayout->setContentsMargins(0, 0, 0, 0);
    segmentLayout->setSpacing(0);
    // Exclusive, so checking one kind unchecks the other; each button's id is its kind's integer
    // value, which idClicked casts back.
    kinds = new QButtonGroup(segments);
    kinds->setExclusive(true);
    for (ScheduleKind kind : allScheduleKinds) {
        auto* button = new QPushButton(
            kind == ScheduleKind::recurring ? QStringLiteral("Repeats") : QStringLiteral("Once"), segments);
        button->setCheckable(true);
        button->setObjectName(
            kind == ScheduleKind::recurring ? QStringLiteral("kindRepeats") : QStringLiteral("kindOnce"));
        kinds->addButton(button, static_cast<int>(kind));
        segmentLayout->addWidget(button);
        (kind == ScheduleKind::recurring ? repeats : once) = button;
    }
    controls->addWidget(segments);
    date = new QDateEdit(editorFrame);
    date->setObjectName(QStringLiteral("scheduleDate"));
    date->setCalendarPopup(true);
    date->setAccessibleName(QStringLiteral("Date"));
    controls->addWidget(date);
    auto* timeFields = new QHBoxLayout;
    timeFields->setSpacing(8);
    hour = new QLineEdit(editorFrame);
    hour->setObjectName(QStringLiteral("scheduleHour"));
    hour->setPlaceholderText(qs(ScheduleRowPresenter::hourPlaceholder));
    hour->setFixedWidth(56);
    timeFields->addWidget(hour);
    auto* colon = plainText::label(editorFrame, QStringLiteral(":"));
    colon->setForegroundRole(QPalette::PlaceholderText);
    timeFields->addWidget(colon);
    minute = new QLineEdit(editorFrame);
    minute->setObjectName(QStringLiteral("scheduleMinute"));
    minute->setPlaceholderText(qs(ScheduleRowPresenter::minutePlaceholder));
    minute->setFixedWidth(56);
    timeFields->addWidget(minute);
    controls->addLayout(timeFields);
    enabled = new QCheckBox(QStringLiteral("Enabled"), editorFrame);
    enabled->setObjectName(QStringLiteral("scheduleEnabled"));
    controls->addWidget(enabled);
    controls->addStretch();
    form->addLayout(controls);

    weekdays = new QWidget(editorFrame);
    auto* dayColumn = new QVBoxLayout(weekdays);
    dayColumn->setContentsMargins(0, 0, 0, 0);
    dayColumn->setSpacing(6);
    auto* dayRow = new QHBoxLayout;
    dayRow->setSpacing(8);
    // A button's index is its position in weekDayNames; toggleDay gets that same index, and
    // redrawEditor reads it back from selectedDays.
    for (std::size_t index = 0; index < ScheduleRowPresenter::weekDayNames.size(); ++index) {
        auto* button = new QPushButton(qs(ScheduleRowPresenter::weekDayNames[index]), weekdays);
        button->setObjectName(QStringLiteral("day%1").arg(index));
        button->setFixedSize(36, 36);
        button->setFlat(true);
        dayRow->addWidget(button);
        dayButtons[index] = button;
        // No redrawing guard is needed: clicked comes from the user, not from the style sheet
        // changes a redraw makes.
        listen(button, &QPushButton::clicked, this, [this, index] { row.toggleDay(static_cast<int>(index)); });
    }
    dayRow->addStretch();
    dayColumn->addLayout(dayRow);
    noDay = plainText::label(weekdays, qs(ScheduleRowPresenter::noDayMessage));
    QFont caption = noDay->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    noDay->setFont(caption);
    noDay->setStyleSheet(QStringLiteral("color: #d70015;"));
    dayColumn->addWidget(noDay);
    form->addWidget(weekdays);

    listen(kinds, &QButtonGroup::idClicked, this, [this](int id) {
        // setChecked during a redraw can fire this group's signals; the guard keeps them from
        // being read as the user choosing a kind.
        if (!redrawing) {
            row.chooseKind(static_cast<ScheduleKind>(id));
        }
    });
    listen(date, &QDateEdit::dateChanged, this, [this](QDate day) {
        // setDate in redrawEditor fires dateChanged; the guard stops that echo, and an invalid
        // date is never passed on.
        if (!redrawing && day.isValid()) {
            row.chooseDate(day.year(), day.month(), day.day());
        }
    });
    // editingFinished comes on Return or when the field loses focus.
    listen(hour, &QLineEdit::editingFinished, this, [this] { commitTime(hour, true); });
    listen(minute, &QLineEdit::editingFinished, this, [this] { commitTime(minute, false); });
    listen(enabled, &QCheckBox::toggled, this, [this](bool on) {
        // Guarded because redrawEditor calls setChecked, which emits toggled.
        if (!redrawing) {
            row.setEnabled(on);
        }
    });
}

void ScheduleCompactRow::finishEditing()
{
    // Before the first Edit click the fields do not exist, so there is nothing to commit.
    if (popover) {
        commitTime(hour, true);
        commitTime(minute, false);
    }
}

void ScheduleCompactRow::commitTime(QLineEdit* field, bool isHour)
{
    // Only text the user typed is sent; the flag is cleared first, so a second editingFinished or
    // finishEditing does not send the same text again.
    if (field->isModified()) {
        field->setModified(false);
        const std::string text = field->text().toStdString();
        if (isHour) {
            row.commitHour(text);
        } else {
            row.commitMinute(text);
        }
    }
    // The field left (or committed with Return) shows the schedule as it now is: what was typed,
    // clamped; unreadable text gives way to the saved time; an answer that came while typing shows.
    redrawEditor(field);
}

void ScheduleCompactRow::redraw()
{
    const bool on = row.isEnabled();
    // Highlight colour when the schedule is enabled, the placeholder colour when it is off.
    const QColor colour = on ? palette().color(QPalette::Highlight) : palette().color(QPalette::PlaceholderText);
    bell->setPixmap(symbolIcon(on ? QStringLiteral("bell.fill") : QStringLiteral("bell.slash"), colour).pixmap(16, 16));
    bell->setToolTip(qs(row.bellHelp()));
    // A screen reader hears the same help as the tooltip.
    bell->setAccessibleName(bell->toolTip());
    time->setText(QString::fromStdString(row.timeText()));
    days->setText(QString::fromStdString(row.daysDescription()));
    // The editor is kept current even while hidden, once it has been built.
    if (popover) {
        redrawEditor();
    }
}

void ScheduleCompactRow::redrawEditor(QLineEdit* committed)
{
    // Every control update below runs under this flag, so the guarded signal handlers send nothing
    // back.
    redrawing = true;
    const ScheduleKind kind = row.kind();
    // Checking the kind's button also unchecks the other, as the group is exclusive.
    kindButton(kind)->setChecked(true);
    date->setVisible(row.showsDatePicker());
    // While the picker is hidden, the date control keeps whatever date it last held.
    if (row.showsDatePicker()) {
        const ScheduleDateParts parts = row.date();
        date->setDate(QDate(static_cast<int>(parts.year), static_cast<int>(parts.month), static_cast<int>(parts.day)));
    }
    for (auto [field, text] : { std::pair { hour, row.hourText() }, std::pair { minute, row.minuteText() } }) {
        // A field with the focus is the user's, text, cursor and selection, until it is left: an
        // answer rewriting it would drop the selection that Tab made, and the next keys would add to
        // the old value instead of replacing it.
        if (field == committed || !field->hasFocus()) {
            field->setText(QString::fromStdString(text));
            field->setModified(false);
        }
    }
    // Emits toggled, which the redrawing flag swallows.
    enabled->setChecked(row.isEnabled());
    weekdays->setVisible(row.showsWeekdayPicker());
    // Day button i is lit when i is in this set; e.g. {0, 2} lights the first and third buttons.
    const std::set<int> chosen = row.selectedDays();
    for (std::size_t index = 0; index < dayButtons.size(); ++index) {
        const bool on = chosen.contains(static_cast<int>(index));
        // A radius of 18 on a 36 by 36 button draws each day as a circle.
        dayButtons[index]->setStyleSheet(on
                ? QStringLiteral("QPushButton { border-radius: 18px; background: palette(highlight); color: white; }")
                : QStringLiteral("QPushButton { border-radius: 18px; background: rgba(128, 128, 128, 77); color: "
                                 "palette(window-text); }"));
    }
    // The presenter decides when the warning that no day is chosen shows.
    noDay->setVisible(row.showsNoDayMessage());
    // A change of kind changes the editor's size; it stays inside the screen.
    placePopover(popover, edit);
    redrawing = false;
}

} // namespace tavrik
