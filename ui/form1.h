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
    std::array<QRadioButton*, core::TempoTable::kSize> m_options{};
    std::array<QPushButton*, core::TempoTable::kSize> m_stops{};
    PicturePanel* m_picture = nullptr;
    core::ChannelSet m_channels;
};

} // namespace metronome::ui
