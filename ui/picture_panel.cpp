#include "picture_panel.h"

#include <QPaintEvent>
#include <QPainter>

namespace metronome::ui {

PicturePanel::PicturePanel(QWidget* parent) : QWidget(parent)
{
    // The panel has the window colour of the system behind it and draws in its text colour.
    QPalette p = palette();
    p.setColor(QPalette::Window, p.color(QPalette::Base));
    p.setColor(QPalette::WindowText, p.color(QPalette::Text));
    setPalette(p);
    setAutoFillBackground(true);
}

void PicturePanel::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
}

} // namespace metronome::ui
