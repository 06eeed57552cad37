#pragma once

// The main window: seven tempo rows, each an option that starts its row's beat and a stop button
// over its right end that stops it, and the picture panel on the right. It owns its controls, its
// timers and the seven beat channels; the beeper is shared and must outlive it. Window's thread.

#include "channel_set.h"
#include "picture_panel.h"

#include <QWidget>

#include <array>
#include <cstddef>

class QFont;
class QPushButton;
class QRadioButton;
class QStyle;

namespace metronome::ui {

class Form1 final : public QWidget
{
    Q_OBJECT

public:
    Form1(core::Beeper& beeper, const core::ChannelSet::TimerFactory& makeTimer,
          QWidget* parent = nullptr);
    ~Form1() override;

    [[nodiscard]] QRadioButton* option(std::size_t row) const { return m_options.at(row); }
    [[nodiscard]] QPushButton* stopButton(std::size_t row) const { return m_stops.at(row); }
    [[nodiscard]] PicturePanel* picture() const { return m_picture; }
    [[nodiscard]] core::ChannelSet& channels() { return m_channels; }

    /// @p base at the largest point size, in steps of half a point and never above its own, at
    /// which every option's mark and text fit beside its stop button, and "стоп" fits the button.
    [[nodiscard]] static QFont fittedFont(const QFont& base, const QStyle& style);

private:
    // The steps of construction, taken in this order.
    void setUpWindow();
    /// Made in the layout table's order, the tab order, which is also the order Qt's focus chain
    /// starts from.
    void makeControls();
    [[nodiscard]] QRadioButton* makeOption(const core::TempoRow& row);
    [[nodiscard]] QPushButton* makeStopButton(const core::TempoRow& row);
    [[nodiscard]] PicturePanel* makePicture();
    /// The 60 row's stop button alone keeps a white face where the style lets it show.
    void whitenSixtyStop();
    /// Each stop button lies above the right end of its option and takes every click there.
    void raiseStopButtons();
    /// An option starts its own row, a stop button stops its own row, and the row's timer ticks
    /// its channel (attached when the channel was made). Every click starts, also one on an option
    /// already marked; nothing here stops another row.
    void connectHandlers();
    /// The window opens with focus on the 60 row's option, the first in the tab order.
    void giveFirstFocus();

    std::array<QRadioButton*, core::TempoTable::kSize> m_options{};
    std::array<QPushButton*, core::TempoTable::kSize> m_stops{};
    PicturePanel* m_picture = nullptr;
    core::ChannelSet m_channels;
};

} // namespace metronome::ui
