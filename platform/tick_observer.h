#pragma once

// What the beat timers tell the sound about themselves: that one was switched on or off, and when
// the tick being delivered was due on its schedule, so that a beep asked for during it can be put
// exactly on its beat. Called on the window's thread; implementations must return at once.

#include <chrono>

namespace metronome::platform {

class TickObserver
{
public:
    using Clock = std::chrono::steady_clock;

    virtual void timerSwitchedOn() noexcept = 0;
    virtual void timerSwitchedOff() noexcept = 0;
    /// Called just before a tick's handler runs, with the time the tick was due.
    virtual void tickBegins(Clock::time_point due) noexcept = 0;
    /// Called just after the tick's handler returns (or throws).
    virtual void tickEnds() noexcept = 0;

protected:
    ~TickObserver() = default;
};

} // namespace metronome::platform
