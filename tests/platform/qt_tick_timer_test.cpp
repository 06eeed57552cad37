// The Qt timer behind the beat channels: its ticks keep an exact schedule of whole periods from the
// switch-on, a repeated switch-on keeps the phase, and a switch that does not take effect is
// reported as an error.

#include "qt_tick_timer.h"

#include "tempo_table.h"
#include "tick_observer.h"
#include "timer_error.h"

#include <QTest>

#include <chrono>
#include <thread>
#include <vector>

using metronome::core::TempoTable;
using metronome::core::TimerError;
using metronome::platform::QtTickTimer;

class QtTickTimerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isNamedAfterItsRowAndStartsOff();
    void ticksLieOnTheScheduleFromSwitchOnAndSwitchingOnAgainKeepsIt();
    void ticksComeTheObserversLeadAheadOfTheirBeats();
    void switchedOffDeliversNothing();
    void aSwitchThatDoesNotTakeEffectIsAnError();
};

void QtTickTimerTest::isNamedAfterItsRowAndStartsOff()
{
    const QtTickTimer timer(TempoTable::rows()[5]);
    QCOMPARE(timer.objectName(), QStringLiteral("Timer160"));
    QCOMPARE(timer.period(), std::chrono::milliseconds{375});
    QVERIFY(!timer.isOn());
}

void QtTickTimerTest::ticksLieOnTheScheduleFromSwitchOnAndSwitchingOnAgainKeepsIt()
{
    QtTickTimer timer(TempoTable::rows()[6]); // 300 ms
    std::vector<QtTickTimer::Clock::time_point> due;
    std::vector<QtTickTimer::Clock::time_point> arrived;
    timer.setTickHandler([&] {
        due.push_back(timer.dueTime());
        arrived.push_back(QtTickTimer::Clock::now());
    });
    const auto before = QtTickTimer::Clock::now();
    timer.switchOn();
    const auto after = QtTickTimer::Clock::now();
    QTest::qWait(100);
    timer.switchOn();
    QTRY_COMPARE_WITH_TIMEOUT(due.size(), std::size_t{3}, 5000);
    timer.switchOff();

    const auto period = std::chrono::milliseconds{300};
    QVERIFY(due[0] >= before + period && due[0] <= after + period);
    for (std::size_t i = 0; i < due.size(); ++i) {
        QCOMPARE(due[i], due[0] + int(i) * period);
        QVERIFY(arrived[i] >= due[i]); // never early
    }
}

namespace {

/// Asks for a lead, and notes what it is told.
class LeadObserver final : public metronome::platform::TickObserver
{
public:
    void timerSwitchedOn(std::size_t row) noexcept override { switchedOn = int(row); }
    void timerSwitchedOff(std::size_t row, Clock::time_point /*at*/) noexcept override
    {
        switchedOff = int(row);
    }
    [[nodiscard]] Clock::duration tickLead() const noexcept override { return lead; }
    [[nodiscard]] std::optional<Clock::time_point>
    beatAfter(std::size_t /*row*/, Clock::time_point /*beat*/, Clock::time_point /*now*/) override
    {
        return std::nullopt; // the timer's own schedule
    }
    void tickBegins(std::size_t row, Clock::time_point beat) noexcept override
    {
        ticks.push_back({int(row), beat});
    }
    void tickEnds() noexcept override {}

    Clock::duration lead = std::chrono::milliseconds(200);
    int switchedOn = -1;
    int switchedOff = -1;
    std::vector<std::pair<int, Clock::time_point>> ticks;
};

} // namespace

void QtTickTimerTest::ticksComeTheObserversLeadAheadOfTheirBeats()
{
    LeadObserver observer;
    QtTickTimer timer(TempoTable::rows()[6], &observer); // 300 ms
    std::vector<QtTickTimer::Clock::time_point> arrived;
    timer.setTickHandler([&] { arrived.push_back(QtTickTimer::Clock::now()); });
    const auto before = QtTickTimer::Clock::now();
    timer.switchOn();
    QCOMPARE(observer.switchedOn, 6);
    QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), std::size_t{3}, 5000);
    timer.switchOff();
    QCOMPARE(observer.switchedOff, 6);

    // The beats lie on the schedule from the switch-on; each tick comes the lead ahead of its
    // beat, never earlier.
    const auto period = std::chrono::milliseconds{300};
    QCOMPARE(observer.ticks.size(), std::size_t{3});
    QVERIFY(observer.ticks[0].second >= before + period);
    for (std::size_t i = 0; i < arrived.size(); ++i) {
        QCOMPARE(observer.ticks[i].first, 6);
        QCOMPARE(observer.ticks[i].second, observer.ticks[0].second + int(i) * period);
        QVERIFY(arrived[i] >= observer.ticks[i].second - observer.lead);
    }
}

void QtTickTimerTest::switchedOffDeliversNothing()
{
    QtTickTimer timer(TempoTable::rows()[6]);
    int ticks = 0;
    timer.setTickHandler([&] { ++ticks; });
    timer.switchOn();
    timer.switchOff();
    timer.switchOff();
    QVERIFY(!timer.isOn());
    QTest::qWait(700);
    QCOMPARE(ticks, 0);
}

void QtTickTimerTest::aSwitchThatDoesNotTakeEffectIsAnError()
{
    // A thread with no event loop cannot run Qt timers: the switch-on does not take effect.
    bool threw = false;
    bool onAfter = true;
    std::thread([&] {
        QtTickTimer timer(TempoTable::rows()[0]);
        try {
            timer.switchOn();
        } catch (const TimerError& e) {
            threw = QString::fromUtf8(e.what()).contains(QStringLiteral("Timer60"));
        }
        onAfter = timer.isOn();
    }).join();
    QVERIFY(threw);
    QVERIFY(!onAfter);
}

QTEST_GUILESS_MAIN(QtTickTimerTest)
#include "qt_tick_timer_test.moc"
