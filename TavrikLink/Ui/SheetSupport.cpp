/*
 * Shared pieces for dialog sheets: a header row with a bold title, a red Delete button and a
 * default Done button that each call a given callback; a helper that fits a sheet's height to its
 * layout at its current width; and a small red validation label that starts hidden. A caller puts
 * the header into the sheet's layout, and calls fitSheetToContent again after showing or hiding
 * content such as the validation label.
 */
#include "TavrikLink/Ui/SheetSupport.hpp"

#include "TavrikLink/Ui/PlainText.hpp"
#include "TavrikLink/Ui/SymbolIcon.hpp"
#include "TavrikLink/Ui/WrappingLabel.hpp"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

namespace tavrik {

QBoxLayout* sheetHeader(QDialog* sheet, const QString& title, std::function<void()> onDelete, std::function<void()> onDone)
{
    auto* header = new QHBoxLayout();
    auto* heading = plainText::label(sheet, title);
    QFont font = heading->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.25);
    heading->setFont(font);
    header->addWidget(heading);
    header->addStretch();
    // autoDefault is off so a focused Delete never becomes the Return key's target; Return stays
    // with Done, which is the default button.
    auto* remove = new QPushButton(symbolIcon(QStringLiteral("trash")), QStringLiteral("Delete"), sheet);
    remove->setObjectName(QStringLiteral("deleteButton"));
    remove->setAutoDefault(false);
    QPalette palette = remove->palette();
    palette.setColor(QPalette::ButtonText, QColor(200, 30, 30));
    remove->setPalette(palette);
    // The callback is moved into the lambda; with the sheet as context, the connection ends when
    // the sheet is destroyed.
    QObject::connect(remove, &QPushButton::clicked, sheet, [onDelete = std::move(onDelete)] { onDelete(); });
    header->addWidget(remove);
    auto* done = new QPushButton(QStringLiteral("Done"), sheet);
    done->setObjectName(QStringLiteral("doneButton"));
    done->setDefault(true);
    QObject::connect(done, &QPushButton::clicked, sheet, [onDone = std::move(onDone)] { onDone(); });
    header->addWidget(done);
    return header;
}

void fitSheetToContent(QWidget* sheet)
{
    QLayout* layout = sheet->layout();
    if (!layout) {
        return;
    }
    // Invalidating and then activating makes the layout recompute now, so the height below counts
    // children just shown or hidden instead of a cached size.
    layout->invalidate();
    layout->activate();
    // A layout holding wrapping text reports the height it needs at the sheet's current width;
    // otherwise its size hint's height is used. The width is never changed, and the sheet is
    // resized only when the height differs.
    const int height
        = layout->hasHeightForWidth() ? layout->totalHeightForWidth(sheet->width()) : layout->totalSizeHint().height();
    if (height != sheet->height()) {
        sheet->resize(sheet->width(), height);
    }
}

QLabel* validationLabel(QWidget* parent)
{
    auto* label = new WrappingLabel(parent);
    label->setObjectName(QStringLiteral("validationMessage"));
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(200, 30, 30));
    label->setPalette(palette);
    // Hidden until the caller gives it a message and shows it.
    label->hide();
    return label;
}

} // namespace tavrik
