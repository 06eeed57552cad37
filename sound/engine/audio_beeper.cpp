#include "audio_beeper.h"

#include <utility>

namespace metronome::sound {

AudioBeeper::AudioBeeper(std::vector<OutputFactory> outputs, core::Beeper& fallback, Keeper keeper,
                         Now now)
    : m_now(std::move(now)), m_fallback(fallback), m_pulled(m_delay, m_activity, m_now),
      m_written(m_delay, m_activity, m_now),
      m_keeper(std::move(outputs), m_pulled, m_written, m_demand, m_activity, m_now,
               keeper == Keeper::OwnThread ? StreamKeeper::Thread::Own
                                           : StreamKeeper::Thread::Caller)
{}

AudioBeeper::~AudioBeeper()
{
    m_pulled.mute();
    m_written.mute();
    m_keeper.stop();
}

void AudioBeeper::stepKeeper()
{
    m_keeper.runUntilIdle();
}

void AudioBeeper::beep()
{
    beepAt(Clock::time_point(std::chrono::nanoseconds(m_now())));
}

void AudioBeeper::beepAt(Clock::time_point due)
{
    const StreamKeeper::Route route = m_keeper.route();
    if (route == StreamKeeper::Route::Fallback) {
        m_fallback.beep();
        return;
    }
    const std::int64_t atNs =
        std::chrono::nanoseconds(due.time_since_epoch()).count() + m_delay.ns();
    if (route == StreamKeeper::Route::Written) {
        if (!m_written.write(atNs)) {
            m_fallback.beep(); // the stream cannot place it yet, or is going
        }
    } else {
        m_pulled.push(atNs);
    }
    m_demand.requested(atNs);
}

void AudioBeeper::rowStarted() noexcept
{
    if (m_demand.rowStarted()) {
        m_keeper.wake();
    }
}

void AudioBeeper::rowStopped() noexcept
{
    m_demand.rowStopped();
}

std::chrono::nanoseconds AudioBeeper::outputDelay() const noexcept
{
    return std::chrono::nanoseconds(m_delay.ns());
}

} // namespace metronome::sound
