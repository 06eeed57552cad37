#pragma once

// The beeper the beat channels call: it hands each beep to the audio beeper with the time the tick
// being delivered was due on its timer's schedule, so that a tick the window's thread delivers
// late still sounds exactly on its beat, and tells it when a row's timer is switched on or off.
// Window's thread only.

#include "audio_beeper.h"
#include "beeper.h"
#include "tick_observer.h"

#include <optional>

namespace metronome::platform {

class TickBeeper final : public core::Beeper, public TickObserver
{
public:
    /// @p sound must outlive the beeper.
    explicit TickBeeper(sound::AudioBeeper& sound) : m_sound(sound) {}

    void beep() override;

    void timerSwitchedOn() noexcept override { m_sound.rowStarted(); }
    void timerSwitchedOff() noexcept override { m_sound.rowStopped(); }
    void tickBegins(Clock::time_point due) noexcept override { m_tickDue = due; }
    void tickEnds() noexcept override { m_tickDue.reset(); }

private:
    sound::AudioBeeper& m_sound;
    std::optional<Clock::time_point> m_tickDue; // while a tick is being delivered
};

} // namespace metronome::platform
