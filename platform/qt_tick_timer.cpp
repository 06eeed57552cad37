#include "qt_tick_timer.h"

#include "application.h"

#include "timer_error.h"

#include <QString>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <utility>

namespace metronome::platform {

namespace {

QString timerName(const QObject& timer)
{
    return timer.objectName().isEmpty() ? QStringLiteral("?") : timer.objectName();
}

} // namespace

QtTickTimer::QtTickTimer(const core::TempoRow& row, TickObserver* observer)
    : m_period(row.period), m_row(row.index), m_observer(observer)
{
    setObjectName(QString::fromUtf8(row.timerName.data(), qsizetype(row.timerName.size())));
}

QtTickTimer::~QtTickTimer()
{
    if (m_on && m_observer != nullptr) {
        m_observer->timerSwitchedOff(m_row, Application::inputTime(Clock::now()));
    }
}

core::ChannelSet::TimerFactory QtTickTimer::factory(TickObserver* observer)
{
    return [observer](const core::TempoRow& row) -> std::unique_ptr<core::TickTimer> {
        return std::make_unique<QtTickTimer>(row, observer);
    };
}

void QtTickTimer::setTickHandler(TickHandler handler)
{
    m_handler = std::move(handler);
}

void QtTickTimer::switchOn()
{
    if (m_on) {
        return;
    }
    const Clock::time_point now = Clock::now();
    // The first beat comes one period after the click that asked for it.
    m_due = Application::inputTime(now) + m_period;
    arm(now);
    // Qt gives no timer id where it cannot run one (a thread with no event loop).
    if (m_timerId == 0) {
        throw core::TimerError(
            QStringLiteral("таймер %1 не удалось включить").arg(timerName(*this)).toStdString());
    }
    m_on = true;
    if (m_observer != nullptr) {
        m_observer->timerSwitchedOn(m_row);
    }
}

void QtTickTimer::switchOff()
{
    // Qt stops a timer only on the thread it runs on.
    if (m_timerId != 0 && thread() != QThread::currentThread()) {
        throw core::TimerError(
            QStringLiteral("таймер %1 не удалось выключить").arg(timerName(*this)).toStdString());
    }
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
    if (m_on && m_observer != nullptr) {
        m_observer->timerSwitchedOff(m_row, Application::inputTime(Clock::now()));
    }
    m_on = false;
}

QtTickTimer::Clock::time_point QtTickTimer::tickTime() const
{
    return m_observer != nullptr ? m_due - m_observer->tickLead() : m_due;
}

void QtTickTimer::arm(Clock::time_point now)
{
    // Qt waits in whole milliseconds; rounding up means a tick is never earlier than asked.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(tickTime() - now);
    if (m_timerId != 0) {
        killTimer(m_timerId);
    }
    m_timerId = startTimer(std::max(wait, std::chrono::milliseconds{0}), Qt::PreciseTimer);
}

void QtTickTimer::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timerId) {
        QObject::timerEvent(event);
        return;
    }
    killTimer(m_timerId); // a single shot
    m_timerId = 0;
    onTimeout();
}

void QtTickTimer::onTimeout()
{
    if (!m_on) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (now < tickTime()) {
        arm(now);
        return;
    }
    m_delivering = m_due;
    const auto counted =
        m_observer != nullptr ? m_observer->beatAfter(m_row, m_delivering, now) : std::nullopt;
    if (counted) {
        m_due = *counted;
    } else {
        m_due += m_period;
        while (m_due <= now) {
            m_due += m_period;
        }
    }
    // Armed before the handler runs, so that a handler may switch the timer off.
    arm(now);
    if (!m_handler) {
        return;
    }
    if (m_observer == nullptr) {
        m_handler();
        return;
    }
    struct TickScope
    {
        TickObserver* observer;
        explicit TickScope(TickObserver* o, std::size_t row, Clock::time_point beat) : observer(o)
        {
            observer->tickBegins(row, beat);
        }
        ~TickScope() { observer->tickEnds(); }
        TickScope(const TickScope&) = delete;
        TickScope& operator=(const TickScope&) = delete;
    } scope(m_observer, m_row, m_delivering);
    m_handler();
}

} // namespace metronome::platform
