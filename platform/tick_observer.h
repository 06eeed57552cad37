#pragma once

// What the beat timers tell the sound about themselves, and ask of it: that one was switched on or
// off, how long ahead of its beat each tick is to come, when the next beat is where the sound
// counts the beats, and which beat the tick being delivered is for, so that a beep asked for during
// it can be put exactly on its beat. Called on the window's thread; implementations must return at
// once.

#include <chrono>
#include <cstddef>
#include <optional>

namespace metronome::platform {

class TickObserver
{
public:
    using Clock = std::chrono::steady_clock;

    /// Row @p row's timer was switched on.
    virtual void timerSwitchedOn(std::size_t row) noexcept = 0;
    /// Row @p row's timer was switched off at @p at.
    virtual void timerSwitchedOff(std::size_t row, Clock::time_point at) noexcept = 0;
    /// How long before its beat a tick is to be delivered now.
    [[nodiscard]] virtual Clock::duration tickLead() const noexcept = 0;
    /// Where the sound counts row @p row's beats itself (in a stream's frames), when the beat after
    /// @p beat is, the first that is not before @p now; none: the timer's own schedule.
    [[nodiscard]] virtual std::optional<Clock::time_point>
    beatAfter(std::size_t row, Clock::time_point beat, Clock::time_point now) = 0;
    /// Called just before a tick's handler runs, with its row and the time of its beat.
    virtual void tickBegins(std::size_t row, Clock::time_point beat) noexcept = 0;
    /// Called just after the tick's handler returns (or throws).
    virtual void tickEnds() noexcept = 0;

protected:
    ~TickObserver() = default;
};

} // namespace metronome::platform
