#include "application.h"

#include "qt_tick_timer.h"

#include <QInputEvent>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QString>

#include <cstdio>
#include <exception>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if defined(Q_OS_LINUX)
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#endif

namespace metronome::platform {

namespace {

QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("неизвестная ошибка");
    }
}

bool isTickTimer(const QObject* receiver)
{
    return qobject_cast<const QtTickTimer*>(receiver) != nullptr;
}

#if defined(Q_OS_UNIX)
// A signal handler may only write to a descriptor; the event loop reads the other end.
int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int signal)
{
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[0], &byte, 1);
}
#endif

#if defined(Q_OS_LINUX)
// Whether a thread of this process with that name (as the kernel keeps it, 15 characters at most)
// still runs. Plain system calls: Qt is being torn down when this is asked.
bool threadRuns(const char* name)
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return false;
    }
    const std::size_t length = std::strlen(name);
    bool runs = false;
    const dirent* task = nullptr;
    while (!runs && (task = ::readdir(tasks)) != nullptr) {
        if (task->d_name[0] == '.') {
            continue;
        }
        char path[sizeof "/proc/self/task/" + sizeof task->d_name + sizeof "/stat"];
        std::snprintf(path, sizeof path, "/proc/self/task/%s/stat", task->d_name);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue; // ended meanwhile
        }
        char stat[256] = {};
        [[maybe_unused]] const ssize_t got = ::read(fd, stat, sizeof stat - 1);
        ::close(fd);
        // "TID (NAME) STATE ...": a thread that has ended but is not yet gone is a zombie or dead.
        const char* open = std::strchr(stat, '(');
        const char* close = open != nullptr ? std::strrchr(open, ')') : nullptr;
        runs = close != nullptr && std::size_t(close - open - 1) == length &&
               std::strncmp(open + 1, name, length) == 0 && close[1] == ' ' && close[2] != 'Z' &&
               close[2] != 'X';
    }
    ::closedir(tasks);
    return runs;
}
#endif

} // namespace

void Application::letQtThreadsEndAtExit()
{
#if defined(Q_OS_LINUX)
    // Registered before Qt makes the thread: run at exit after QtDBus has stopped it, and before
    // QtCore's teardown, which was registered before main.
    std::atexit([] {
        for (int i = 0; i < 1000 && threadRuns("QDBusConnection"); ++i) {
            const timespec pause{0, 1'000'000};
            ::nanosleep(&pause, nullptr);
        }
    });
#endif
}

void Application::useOnlyARunningSessionBus()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) {
        return; // the desktop's own
    }
    // Where a user session's bus listens when none is named.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info = {};
    if (runtime != nullptr && *runtime == '/') {
        const std::string bus = std::string(runtime) + "/bus";
        if (::stat(bus.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
            info.st_uid == ::getuid()) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
            return;
        }
    }
    // An address no transport answers: every connection to the session bus fails at once.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
#endif
}

namespace {

// The stamp of the input event being handled on the window's thread, if any.
struct HandledInput
{
    bool stamped = false;
    std::uint32_t stampMs = 0;
};
thread_local HandledInput handledInput; // each thread's own: notify() runs on Qt's others too

bool stampsOnTheMonotonicClock()
{
    // The X server's time is the monotonic clock's milliseconds; Wayland leaves its base open.
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

bool isPointerOrKey(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return true;
    default:
        return false;
    }
}

} // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("metronome"));
    setApplicationVersion(QStringLiteral(METRONOME_VERSION));
    // Ties the window to its desktop entry (and names it as a Wayland client).
    setDesktopFileName(QStringLiteral(METRONOME_APP_ID));
    m_monotonicStamps = stampsOnTheMonotonicClock();
    watchTerminationSignals();
}

void Application::watchTerminationSignals()
{
#if defined(Q_OS_UNIX)
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) {
        std::perror("metronome: cannot watch for termination signals");
        return;
    }
    auto* notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(g_signalPipe[1], &byte, 1);
        closeAllWindows();
    });
    struct sigaction action = {};
    action.sa_handler = &onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
#endif
}

Application::Clock::time_point Application::stampTime(std::uint32_t stampMs, Clock::time_point now)
{
    using namespace std::chrono;
    const auto nowNs = duration_cast<nanoseconds>(now.time_since_epoch()).count();
    // Both cut to the 32 bits of milliseconds the stamp has: the difference wraps as they do.
    constexpr std::int64_t kWrapNs = (std::int64_t(1) << 32) * 1'000'000;
    const std::int64_t stampNs = std::int64_t(stampMs) * 1'000'000 + 500'000;
    std::int64_t ageNs = (nowNs % kWrapNs) - stampNs;
    if (ageNs < -kWrapNs / 2) {
        ageNs += kWrapNs;
    } else if (ageNs > kWrapNs / 2) {
        ageNs -= kWrapNs;
    }
    if (ageNs < -500'000 || ageNs > nanoseconds(kLatestInput).count()) {
        return now;
    }
    return now - nanoseconds(std::max<std::int64_t>(ageNs, 0));
}

Application::Clock::time_point Application::inputTime(Clock::time_point now)
{
    return handledInput.stamped ? stampTime(handledInput.stampMs, now) : now;
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    // Once a run-time error is being reported, the program is ending: no more beats.
    if (m_failed && event->type() == QEvent::Timer && isTickTimer(receiver)) {
        return true;
    }
    const HandledInput outer = handledInput;
    if (isPointerOrKey(event) && m_monotonicStamps) {
        const auto stamp = static_cast<const QInputEvent*>(event)->timestamp();
        handledInput = {stamp != 0, std::uint32_t(stamp)};
    }
    try {
        const bool handled = QApplication::notify(receiver, event);
        handledInput = outer;
        return handled;
    } catch (...) {
        handledInput = outer;
        handleRuntimeError(std::current_exception());
        return true;
    }
}

void Application::handleRuntimeError(const std::exception_ptr& error)
{
    const QString what = describe(error);
    std::fprintf(stderr, "metronome: run-time error: %s\n", what.toLocal8Bit().constData());
    if (m_failed) {
        return; // the first error is being reported already
    }
    m_failed = true;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Метроном"),
                    QStringLiteral("Ошибка выполнения: %1.\n\nПрограмма будет закрыта.").arg(what),
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("runtimeError"));
    box.exec();
    exit(kRuntimeErrorExit);
}

} // namespace metronome::platform
