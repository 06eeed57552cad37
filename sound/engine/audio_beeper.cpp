#include "audio_beeper.h"

#include "beeper_hooks.h"
#include "output_delay.h"
#include "pulled_beeps.h"
#include "stream_keeper.h"
#include "stream_watch.h"
#include "thread_role.h"
#include "written_beeps.h"

#include <utility>

namespace metronome::sound {

struct AudioBeeper::Parts
{
    Parts(std::vector<OutputFactory> outputs, core::Beeper& bell, KeeperThread thread,
          MonotonicNow clock)
        : owner(kOwner | kWindow), now(std::move(clock)), fallback(bell),
          pulled(delay, activity, now), written(delay, activity, now),
          keeper(std::move(outputs), {&pulled, &written}, demand, activity, now, thread)
    {}

    // First: the thread that makes the beeper is its owner and the window's, while it lives.
    ThreadRoleScope owner;
    const MonotonicNow now;
    core::Beeper& fallback;
    OutputDelay delay;
    StreamActivity activity;
    BeatDemand demand;
    PulledBeeps pulled;
    WrittenBeeps written;
    StreamKeeper keeper; // last: its thread uses all of the above
};

AudioBeeper::AudioBeeper(std::vector<OutputFactory> outputs, core::Beeper& fallback)
    : AudioBeeper(std::move(outputs), fallback, BeeperHooks{})
{}

AudioBeeper::AudioBeeper(std::vector<OutputFactory> outputs, core::Beeper& fallback,
                         const BeeperHooks& hooks)
    : m_parts(std::make_unique<Parts>(std::move(outputs), fallback, hooks.keeper, hooks.now))
{}

AudioBeeper::~AudioBeeper()
{
    METRONOME_ON_THREAD(kOwner);
    m_parts->pulled.mute();
    m_parts->written.mute();
    m_parts->keeper.stop();
}

std::optional<std::chrono::nanoseconds> BeeperHooks::stepKeeper(AudioBeeper& beeper)
{
    METRONOME_ON_THREAD(kOwner);
    return beeper.m_parts->keeper.runUntilIdle();
}

void AudioBeeper::beep()
{
    METRONOME_ON_THREAD(kWindow);
    beepAt(Clock::time_point(std::chrono::nanoseconds(m_parts->now() + m_parts->delay.ns())));
}

void AudioBeeper::beepAt(Clock::time_point beat, std::size_t row)
{
    METRONOME_ON_THREAD(kWindow);
    BeepPath* const path = m_parts->keeper.route();
    if (path == nullptr) {
        m_parts->fallback.beep();
        return;
    }
    const std::int64_t atNs = std::chrono::nanoseconds(beat.time_since_epoch()).count();
    if (!path->send(atNs, row)) {
        m_parts->fallback.beep(); // the stream cannot place it yet, or is going
    }
    m_parts->demand.requested(atNs);
}

void AudioBeeper::rowStarted() noexcept
{
    METRONOME_ON_THREAD(kWindow);
    if (m_parts->demand.rowStarted()) {
        m_parts->keeper.rowStarted();
    }
}

void AudioBeeper::rowStopped(std::size_t row, Clock::time_point at) noexcept
{
    METRONOME_ON_THREAD(kWindow);
    m_parts->demand.rowStopped();
    if (BeepPath* const path = m_parts->keeper.route()) {
        path->cancel(row, std::chrono::nanoseconds(at.time_since_epoch()).count());
    }
}

std::chrono::nanoseconds AudioBeeper::tickLead() const noexcept
{
    METRONOME_ON_THREAD(kWindow);
    // An open output's stream, paused or not, plays by the time a row's first beat comes.
    if (!m_parts->keeper.attached()) {
        return std::chrono::nanoseconds(0);
    }
    return outputDelay() + kLateTicks;
}

std::chrono::nanoseconds AudioBeeper::outputDelay() const noexcept
{
    return std::chrono::nanoseconds(m_parts->delay.ns());
}

} // namespace metronome::sound
