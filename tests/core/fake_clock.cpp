/*
 * Steps simulated time from tick to tick: advance moves the clock to the earliest due time among
 * the timers that are on, fires that timer and looks again, until none is due by the end. Timers
 * register themselves by raw pointer, so the clock must outlive them.
 */
#include "fake_clock.h"

#include "timer_error.h"

#include <algorithm>

namespace metronome::testing {

FakeTimer::FakeTimer(FakeClock& clock, Millis period) : m_clock(clock), m_period(period)
{
    m_clock.m_timers.push_back(this);
}

FakeTimer::~FakeTimer()
{
    std::erase(m_clock.m_timers, this);
}

void FakeTimer::switchOn()
{
    if (m_refuse) {
        throw core::TimerError("fake timer refused to switch on");
    }
    if (!m_on) {
        m_on = true;
        m_due = m_clock.now() + m_period;
    }
}

void FakeTimer::switchOff()
{
    if (m_refuse) {
        throw core::TimerError("fake timer refused to switch off");
    }
    m_on = false;
}

void FakeTimer::fire()
{
    // Moved on before the handler runs, so a handler that switches the timer off and on again gets
    // one full period from now.
    m_due += m_period;
    ++m_ticks;
    if (m_handler) {
        m_handler();
    }
}

void FakeClock::advance(Millis step)
{
    const Millis end = m_now + step;
    for (;;) {
        FakeTimer* next = nullptr;
        for (FakeTimer* t : m_timers) {
            if (t->m_on && t->m_due <= end && (next == nullptr || t->m_due < next->m_due)) {
                next = t;
            }
        }
        if (next == nullptr) {
            break;
        }
        m_now = next->m_due;
        next->fire();
    }
    m_now = end;
}

std::unique_ptr<core::TickTimer> FakeClock::makeTimer(const core::TempoRow& row)
{
    return std::make_unique<FakeTimer>(*this, row.period);
}

} // namespace metronome::testing
