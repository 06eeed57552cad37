#pragma once

// The beeper the beat channels call: it hands each beep to the audio beeper with the row and the
// beat of the tick being delivered, which its timer delivers ahead of the beat by the lead the
// audio beeper asks for, so that a tick the window's thread delivers late still sounds exactly on
// its beat; and it tells the audio beeper when a row's timer is switched on or off. Window's
// thread only.

#include "audio_beeper.h"
#include "beeper.h"
#include "tempo_table.h"
#include "tick_observer.h"

#include <optional>

namespace metronome::platform {

class TickBeeper final : public core::Beeper, public TickObserver
{
public:
    /// @p sound must outlive the beeper.
    explicit TickBeeper(sound::AudioBeeper& sound) : m_sound(sound) {}

    void beep() override;

    void timerSwitchedOn(std::size_t /*row*/) noexcept override { m_sound.rowStarted(); }
    void timerSwitchedOff(std::size_t row, Clock::time_point at) noexcept override
    {
        m_sound.rowStopped(row, at);
    }
    [[nodiscard]] Clock::duration tickLead() const noexcept override { return m_sound.tickLead(); }
    [[nodiscard]] std::optional<Clock::time_point>
    beatAfter(std::size_t row, Clock::time_point beat, Clock::time_point now) override
    {
        return m_sound.beatAfter(row, periodOf(row), beat, now);
    }
    void tickBegins(std::size_t row, Clock::time_point beat) noexcept override
    {
        m_tick = Tick{row, beat};
    }
    void tickEnds() noexcept override { m_tick.reset(); }

private:
    static std::chrono::nanoseconds periodOf(std::size_t row)
    {
        return row < core::TempoTable::kSize ? core::TempoTable::rows()[row].period
                                             : std::chrono::nanoseconds(0);
    }

    struct Tick
    {
        std::size_t row;
        Clock::time_point beat;
    };

    sound::AudioBeeper& m_sound;
    std::optional<Tick> m_tick; // while a tick is being delivered
};

} // namespace metronome::platform
