#pragma once

// The panel on the right of the main window. It is decoration only: it reacts to nothing, takes no
// part in the beat, and shows the same thing from the moment the window opens. Window's thread.

#include <QWidget>

namespace metronome::ui {

class PicturePanel final : public QWidget
{
    Q_OBJECT

public:
    explicit PicturePanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace metronome::ui
