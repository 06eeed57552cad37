#pragma once

// The application object, and with it the program's default run-time error handling: an error that
// any handler throws is caught where Qt dispatches the event (it must never cross Qt's event loop),
// no further beat is delivered, the user is told in a modal message box, and the program then ends
// with a non-zero exit status. A request to end from outside (SIGTERM, SIGINT, SIGHUP on Unix)
// closes the window as its close button would, so the program ends cleanly with status 0. Lives
// on the window's thread.

#include <QApplication>

#include <chrono>
#include <cstdint>
#include <exception>

namespace metronome::platform {

class Application final : public QApplication
{
    Q_OBJECT

public:
    /// The exit status after a run-time error.
    static constexpr int kRuntimeErrorExit = 1;

    Application(int& argc, char** argv);

    /// Before the application object exists: the session bus the program may use is one that is
    /// already running. With none named and none at its usual place, D-Bus would start one of its
    /// own for the display ("autolaunch"), which outlives the program; Qt's uses of the bus
    /// (accessibility, desktop integration) then stay off instead.
    static void useOnlyARunningSessionBus();

    /// Before the application object exists: the program's exit lets Qt's D-Bus thread end before
    /// Qt's own teardown. That thread is stopped by a static destructor of QtDBus, whose wait
    /// returns while the thread is still ending; QtCore's teardown, which comes next, deletes the
    /// thread-local key through which the thread's last step releases its data, and a thread that
    /// ends after that leaves the data behind (Qt 6.4). The exit waits for it, a second at most.
    static void letQtThreadsEndAtExit();

    bool notify(QObject* receiver, QEvent* event) override;

    using Clock = std::chrono::steady_clock;

    /// Window thread: when the input event being handled happened, where the window system stamps
    /// its events on the monotonic clock (the X server does, in milliseconds); else @p now. A row
    /// started or stopped by a click counts from the click, not from when this thread came to
    /// handle it, which on a busy machine can be several milliseconds later.
    static Clock::time_point inputTime(Clock::time_point now);

    /// The steady time of an event stamped @p stampMs, the monotonic clock's milliseconds cut to
    /// 32 bits as the window system sends them, seen at @p now: the middle of that millisecond,
    /// and no later than @p now. @p now itself where the stamp lies in the future or more than
    /// kLatestInput before: no stamp of the monotonic clock.
    static Clock::time_point stampTime(std::uint32_t stampMs, Clock::time_point now);

    /// How late an input event may be handled and still count from its stamp.
    /// Well inside the shortest period (300 ms), so that a row's first beat is still ahead.
    static constexpr std::chrono::milliseconds kLatestInput{100};

private:
    void handleRuntimeError(const std::exception_ptr& error);
    void watchTerminationSignals();

    bool m_failed = false;
    bool m_monotonicStamps = false; // the window system stamps input on the monotonic clock
};

} // namespace metronome::platform
