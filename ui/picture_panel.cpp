#include "picture_panel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QImageReader>
#include <QPaintEvent>
#include <QPainter>

namespace metronome::ui {

namespace {

// The panel reads out to a screen reader as a picture, with its name.
QAccessibleInterface* pictureAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("metronome::ui::PicturePanel") && object->isWidgetType()) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
    }
    return nullptr;
}

/// Reads a picture of a known format with Qt's own reader for it. Left to find the reader itself,
/// Qt would load every image format plugin installed to ask each whether it reads the format.
QPixmap readPicture(const QString& path, const char* format)
{
    QImageReader reader(path, format);
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

} // namespace

PicturePanel::PicturePanel(QWidget* parent)
    : QWidget(parent), m_picture(readPicture(QStringLiteral(":/metronome/metronome.bmp"), "bmp"))
{
    // The panel has the window colour of the system behind the picture and draws in its text
    // colour.
    QPalette p = palette();
    p.setColor(QPalette::Window, p.color(QPalette::Base));
    p.setColor(QPalette::WindowText, p.color(QPalette::Text));
    setPalette(p);
    setAutoFillBackground(true);
    // Before anything asks the panel how it reads out.
    static const bool installed = [] {
        QAccessible::installFactory(&pictureAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setAccessibleName(QStringLiteral("Изображение механического метронома"));
}

void PicturePanel::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    if (ratio > 1.0 && m_picture2x.isNull()) {
        m_picture2x = readPicture(QStringLiteral(":/metronome/metronome@2x.png"), "png");
        m_picture2x.setDevicePixelRatio(2.0);
    }
    if (ratio > 1.0 && !m_picture2x.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, ratio != 2.0);
        painter.drawPixmap(QRect(QPoint(0, 0), kPictureSize), m_picture2x);
    } else {
        painter.drawPixmap(QPoint(0, 0), m_picture);
    }
}

} // namespace metronome::ui
