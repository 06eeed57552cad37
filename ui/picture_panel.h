#pragma once

// The panel on the right of the main window: the still picture of a mechanical metronome, drawn
// at its top-left corner at its own size, one image pixel to one device-independent pixel (from a
// twice-as-large copy on high-DPI screens, so that it stays smooth). Decoration only: it reacts to
// nothing, takes no part in the beat, and shows the same picture from the moment the window opens.
// Window's thread.

#include <QPixmap>
#include <QWidget>

namespace metronome::ui {

class PicturePanel final : public QWidget
{
    Q_OBJECT

public:
    /// The picture's size in device-independent pixels.
    static constexpr QSize kPictureSize{146, 245};

    explicit PicturePanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_picture;   // the bitmap itself
    QPixmap m_picture2x; // the same at twice the size, read when a high-DPI screen first wants it
};

} // namespace metronome::ui
