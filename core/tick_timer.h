#pragma once

// What a beat channel needs of a periodic timer. The platform supplies the real one; tests supply a
// fake one on simulated time. All calls, and every tick, happen on the window's thread.

#include <chrono>
#include <functional>

namespace metronome::core {

class TickTimer
{
public:
    using TickHandler = std::function<void()>;

    virtual ~TickTimer() = default;
    TickTimer(const TickTimer&) = delete;
    TickTimer& operator=(const TickTimer&) = delete;

    /// The period given when the timer was made; it never changes.
    [[nodiscard]] virtual std::chrono::milliseconds period() const noexcept = 0;

    /// Switches the timer on; the first tick comes one period later, not at once. Switching on a
    /// timer that is already on leaves it, and the phase of its ticks, as it is.
    /// @throws TimerError if the timer refuses; it then stays as it was.
    virtual void switchOn() = 0;

    /// Switches the timer off; no tick comes until it is switched on again. Switching off a timer
    /// that is off changes nothing.
    /// @throws TimerError if the timer refuses; it then stays as it was.
    virtual void switchOff() = 0;

    [[nodiscard]] virtual bool isOn() const noexcept = 0;

    /// The handler called once for every tick while the timer is on.
    virtual void setTickHandler(TickHandler handler) = 0;

protected:
    TickTimer() = default;
};

} // namespace metronome::core
