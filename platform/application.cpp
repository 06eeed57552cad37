#include "application.h"

#include "qt_tick_timer.h"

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

} // namespace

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

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("metronome"));
    setApplicationVersion(QStringLiteral(METRONOME_VERSION));
    // Ties the window to its desktop entry (and names it as a Wayland client).
    setDesktopFileName(QStringLiteral(METRONOME_APP_ID));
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

bool Application::notify(QObject* receiver, QEvent* event)
{
    // Once a run-time error is being reported, the program is ending: no more beats.
    if (m_failed && event->type() == QEvent::Timer && isTickTimer(receiver)) {
        return true;
    }
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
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
