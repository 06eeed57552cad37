/*
 * Builds the channels from the tempo table and finds them by row index.
 */
#include "channel_set.h"

namespace metronome::core {

ChannelSet::ChannelSet(const TimerFactory& makeTimer, Beeper& beeper)
{
    for (const TempoRow& row : TempoTable::rows()) {
        // The table's compile-time check makes index equal position, so every slot is filled
        // exactly once.
        m_channels[row.index] = std::make_unique<BeatChannel>(row, makeTimer(row), beeper);
    }
}

BeatChannel* ChannelSet::channel(std::size_t index) noexcept
{
    return index < m_channels.size() ? m_channels[index].get() : nullptr;
}

const BeatChannel* ChannelSet::channel(std::size_t index) const noexcept
{
    return index < m_channels.size() ? m_channels[index].get() : nullptr;
}

} // namespace metronome::core
