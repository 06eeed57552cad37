// The Qt timer behind the beat channels: its ticks keep an exact schedule of whole periods from the
// switch-on, a repeated switch-on keeps the phase, and a switch that does not take effect is
// reported as an error.

#include "qt_tick_timer.h"

#include "tempo_table.h"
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
