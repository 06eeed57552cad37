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
