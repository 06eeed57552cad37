// The default run-time error handling: an error thrown from a handler is caught at the event
// dispatch, no further beat is delivered, a modal message names it in Russian, and the program
// ends with a non-zero status.

#include "application.h"

#include "beat_channel.h"
#include "beeper.h"
#include "qt_tick_timer.h"
#include "tempo_table.h"
#include "tick_timer.h"
#include "timer_error.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

using namespace metronome;

class RefusingTimer final : public core::TickTimer
{
public:
    [[nodiscard]] std::chrono::milliseconds period() const noexcept override
    {
        return core::TempoTable::rows()[2].period;
    }
    void switchOn() override { throw core::TimerError("таймер Timer100 не удалось включить"); }
    void switchOff() override {}
    [[nodiscard]] bool isOn() const noexcept override { return false; }
    void setTickHandler(TickHandler) override {}
};

class CountingBeeper final : public core::Beeper
{
public:
    void beep() override { ++count; }
    int count = 0;
};

int checks = 0;
int failures = 0;

void check(bool ok, const char* what)
{
    ++checks;
    if (!ok) {
        std::fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

} // namespace

int main(int argc, char* argv[])
{
    platform::Application app(argc, argv);
    check(platform::Application::applicationVersion() == QStringLiteral("1.00"), "version 1.00");

    // An input event's stamp, the monotonic clock's milliseconds in 32 bits, read at now: the
    // middle of its millisecond, never after now, and now itself for a stamp that cannot be one.
    {
        using namespace std::chrono;
        using Clock = platform::Application::Clock;
        const auto at = [](std::int64_t ns) { return Clock::time_point(nanoseconds(ns)); };
        constexpr std::int64_t kWrapMs = std::int64_t(1) << 32;
        struct Case
        {
            const char* what;
            std::int64_t nowNs;
            std::uint32_t stampMs;
            std::int64_t wantNs;
        };
        for (const Case c : {
                 Case{"handled 2.75 ms late", 7'000'250'000, 6997, 6'997'500'000},
                 Case{"within its millisecond", 7'000'250'000, 7000, 7'000'250'000},
                 Case{"from the future", 7'000'250'000, 7002, 7'000'250'000},
                 Case{"older than the latest input", 7'000'250'000, 6000, 7'000'250'000},
                 Case{"across the wrap of 32 bits", (kWrapMs + 1) * 1'000'000 + 250'000,
                      std::uint32_t(kWrapMs - 1), (kWrapMs - 1) * 1'000'000 + 500'000},
             }) {
            check(platform::Application::stampTime(c.stampMs, at(c.nowNs)) == at(c.wantNs), c.what);
        }
    }

    CountingBeeper beeper;
    core::BeatChannel refusing(core::TempoTable::rows()[2], std::make_unique<RefusingTimer>(),
                               beeper);
    core::BeatChannel running(core::TempoTable::rows()[6],
                              std::make_unique<platform::QtTickTimer>(core::TempoTable::rows()[6]),
                              beeper);
    QPushButton button(QStringLiteral("Opt100"));
    QObject::connect(&button, &QPushButton::clicked, &button, [&refusing] { refusing.start(); });
    button.show();
    running.start();

    // Watch for the message; keep it up for a few beats' time, then answer it as a user would.
    QString shown;
    int beepsWhileShown = -1;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, &watcher, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        if (shown.isEmpty()) {
            shown = box->text();
            beepsWhileShown = beeper.count;
            QTimer::singleShot(1000, box, [&, box] {
                beepsWhileShown = beeper.count - beepsWhileShown;
                box->accept();
            });
        }
    });
    watcher.start(10);

    // Let a beat or two sound first, then press the button whose timer refuses.
    QTimer::singleShot(700, &button, [&button] { button.click(); });
    const int status = platform::Application::exec();

    check(status == platform::Application::kRuntimeErrorExit, "non-zero exit status");
    check(shown.contains(QStringLiteral("Ошибка выполнения")), "message says run-time error");
    check(shown.contains(QStringLiteral("Timer100")), "message names the error");
    check(beeper.count >= 1, "beats before the error");
    check(beepsWhileShown == 0, "no beat while the error is shown");
    std::printf("%d passed, %d failed\n", checks - failures, failures);
    return failures == 0 ? 0 : 1;
}
