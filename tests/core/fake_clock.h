#pragma once

// Simulated time for the beat engine's tests: a clock that owns fake timers and, when advanced,
// delivers their ticks one at a time in due-time order, the first one period after switch-on. Also
// a beeper that records the simulated time of every beep. Single-threaded, like the window.

#include "beeper.h"
#include "tempo_table.h"
#include "tick_timer.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace metronome::testing {

using Millis = std::chrono::milliseconds;

class FakeClock;

class FakeTimer final : public core::TickTimer
{
public:
    FakeTimer(FakeClock& clock, Millis period);
    ~FakeTimer() override;

    [[nodiscard]] Millis period() const noexcept override { return m_period; }
    void switchOn() override;
    void switchOff() override;
    [[nodiscard]] bool isOn() const noexcept override { return m_on; }
    void setTickHandler(TickHandler handler) override { m_handler = std::move(handler); }

    /// From now on every switch throws TimerError and leaves the timer as it was.
    void refuseSwitching(bool refuse) noexcept { m_refuse = refuse; }
    [[nodiscard]] Millis due() const noexcept { return m_due; }
    [[nodiscard]] std::size_t ticks() const noexcept { return m_ticks; }

private:
    friend class FakeClock;
    void fire();

    FakeClock& m_clock;
    Millis m_period;
    Millis m_due{0};
    bool m_on = false;
    bool m_refuse = false;
    std::size_t m_ticks = 0;
    TickHandler m_handler;
};

class FakeClock
{
public:
    [[nodiscard]] Millis now() const noexcept { return m_now; }

    /// Moves time forward by @p step, delivering every tick that falls due on the way, earliest
    /// first; ticks due at the same moment go in the order their timers were made.
    void advance(Millis step);

    /// A timer factory for ChannelSet; the timers it makes stay reachable through timers().
    [[nodiscard]] std::unique_ptr<core::TickTimer> makeTimer(const core::TempoRow& row);
    [[nodiscard]] const std::vector<FakeTimer*>& timers() const noexcept { return m_timers; }

private:
    friend class FakeTimer;
    std::vector<FakeTimer*> m_timers; // in order of creation; a timer removes itself when destroyed
    Millis m_now{0};
};

struct Beep
{
    Millis at;
    friend bool operator==(const Beep&, const Beep&) = default;
};

class RecordingBeeper final : public core::Beeper
{
public:
    explicit RecordingBeeper(const FakeClock& clock) : m_clock(clock) {}
    void beep() override { m_beeps.push_back({m_clock.now()}); }
    [[nodiscard]] const std::vector<Beep>& beeps() const noexcept { return m_beeps; }
    [[nodiscard]] std::size_t count() const noexcept { return m_beeps.size(); }

private:
    const FakeClock& m_clock;
    std::vector<Beep> m_beeps;
};

} // namespace metronome::testing
