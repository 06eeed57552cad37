#pragma once

// The periodic timer of a tempo row on Qt's event loop. It keeps its own schedule of beats, start
// plus a whole number of periods on the monotonic clock, or, while its observer counts the row's
// beats (a stream's frames), the next counted beat's time; and it arms a precise single-shot QTimer
// for the next beat, ahead of it by the lead its observer asks for (none without one), so that a
// late tick never moves the ones after it. A beat whose time has passed before its tick could be
// delivered is not made up. Lives on, and ticks on, the window's thread.

#include "channel_set.h"
#include "tempo_table.h"
#include "tick_observer.h"
#include "tick_timer.h"

#include <QObject>

#include <chrono>
#include <cstddef>
#include <memory>

namespace metronome::platform {

class QtTickTimer final : public QObject, public core::TickTimer
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    /// A timer with the row's period, named after the row's timer, switched off. @p observer, if
    /// any, hears of its switches and ticks and must outlive it.
    explicit QtTickTimer(const core::TempoRow& row, TickObserver* observer = nullptr);
    ~QtTickTimer() override;

    /// The timer factory the window builds its channels with.
    static core::ChannelSet::TimerFactory factory(TickObserver* observer);

    [[nodiscard]] std::chrono::milliseconds period() const noexcept override { return m_period; }
    void switchOn() override;
    void switchOff() override;
    [[nodiscard]] bool isOn() const noexcept override { return m_on; }
    void setTickHandler(TickHandler handler) override;

    /// The beat of the tick being delivered now; meaningful only inside the tick handler.
    [[nodiscard]] Clock::time_point dueTime() const noexcept { return m_delivering; }

protected:
    /// Each wait is a single-shot Qt timer of the object's own, so that its events come to the
    /// QtTickTimer itself: the application tells a beat's timer by its receiver.
    void timerEvent(QTimerEvent* event) override;

private:
    /// When the next beat's tick is to come.
    [[nodiscard]] Clock::time_point tickTime() const;
    void arm(Clock::time_point now);
    void onTimeout();

    std::chrono::milliseconds m_period;
    std::size_t m_row;
    TickObserver* m_observer;
    int m_timerId = 0; // the armed wait, 0 when none
    TickHandler m_handler;
    Clock::time_point m_due;        // the next beat's place on the schedule
    Clock::time_point m_delivering; // the beat of the tick being delivered
    bool m_on = false;
};

} // namespace metronome::platform
