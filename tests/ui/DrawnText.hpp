#pragma once

#include <QPaintDevice>
#include <QPaintEngine>
#include <QString>
#include <QTextItem>
#include <QWidget>

namespace tavrik::test {

// The words a widget and the children it shows put on the screen, in the order they are drawn: the
// widget paints itself onto a device that keeps each piece of text handed to the painter. Markup
// read as markup draws its content, not its tags; a shortcut "&" draws nothing.
class DrawnText final : public QPaintDevice {
public:
    explicit DrawnText(QWidget& widget)
        : size(widget.size())
    {
        widget.render(this);
    }

    const QString& text() const { return engine.text; }

    // Whether `words` stand on the widget as they are. Lines may break anywhere a blank is, so
    // blanks are left out on both sides.
    bool shows(const QString& words) const { return withoutBlanks(engine.text).contains(withoutBlanks(words)); }

    QPaintEngine* paintEngine() const override { return &engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return size.width();
        case PdmHeight:
            return size.height();
        case PdmWidthMM:
            return size.width() * 254 / 960;
        case PdmHeightMM:
            return size.height() * 254 / 960;
        case PdmNumColors:
            return 0;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
        }
        return 0;
    }

private:
    class Recorder final : public QPaintEngine {
    public:
        QString text;

        Recorder()
            : QPaintEngine(QPaintEngine::AllFeatures)
        {
        }
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override { }
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { }
        void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override { }
        void drawPath(const QPainterPath&) override { }
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override { }
        void drawTextItem(const QPointF&, const QTextItem& item) override { text += item.text(); }
        Type type() const override { return QPaintEngine::User; }
    };

    static QString withoutBlanks(QString text)
    {
        return text.remove(QChar::Nbsp).simplified().remove(QLatin1Char(' '));
    }

    QSize size;
    mutable Recorder engine;
};

} // namespace tavrik::test
