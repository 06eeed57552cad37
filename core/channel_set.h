#pragma once

// The seven beat channels, one per row of the tempo table, created together in table order and all
// stopped. The window and the tests build it the same way, from a timer factory and the one shared
// beeper. Used on the window's thread.

#include "beat_channel.h"
#include "beeper.h"
#include "tempo_table.h"
#include "tick_timer.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>

namespace metronome::core {

class ChannelSet
{
public:
    /// Makes the timer of one row, with the row's period, switched off.
    using TimerFactory = std::function<std::unique_ptr<TickTimer>(const TempoRow&)>;

    ChannelSet(const TimerFactory& makeTimer, Beeper& beeper);
    ChannelSet(const ChannelSet&) = delete;
    ChannelSet& operator=(const ChannelSet&) = delete;

    /// The channel of row @p index, or nullptr when there is no such row.
    [[nodiscard]] BeatChannel* channel(std::size_t index) noexcept;
    [[nodiscard]] const BeatChannel* channel(std::size_t index) const noexcept;

    [[nodiscard]] static constexpr std::size_t size() noexcept { return TempoTable::kSize; }

private:
    std::array<std::unique_ptr<BeatChannel>, TempoTable::kSize> m_channels;
};

} // namespace metronome::core
