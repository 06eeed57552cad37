/*
 * Connects a row's timer to the shared beeper, so that each tick becomes one beep.
 */
#include "beat_channel.h"

#include <stdexcept>
#include <utility>

namespace metronome::core {

BeatChannel::BeatChannel(const TempoRow& row, std::unique_ptr<TickTimer> timer, Beeper& beeper)
    : m_row(row), m_timer(std::move(timer)), m_beeper(beeper)
{
    if (!m_timer || m_timer->period() != row.period) {
        throw std::invalid_argument("a beat channel needs a timer with its row's period");
    }
    // The handler keeps this channel's address, which stays valid because a channel can be neither
    // copied nor moved.
    m_timer->setTickHandler([this] { tick(); });
}

void BeatChannel::start()
{
    m_timer->switchOn();
}

void BeatChannel::stop()
{
    m_timer->switchOff();
}

void BeatChannel::tick()
{
    m_beeper.beep();
}

} // namespace metronome::core
