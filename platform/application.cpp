#include "application.h"

#include "qt_tick_timer.h"

#include <QMessageBox>
#include <QString>

#include <cstdio>
#include <exception>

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
    return receiver != nullptr && qobject_cast<const QtTickTimer*>(receiver->parent()) != nullptr;
}

} // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("metronome"));
    setApplicationVersion(QStringLiteral(METRONOME_VERSION));
    // Ties the window to its desktop entry (and names it as a Wayland client).
    setDesktopFileName(QStringLiteral(METRONOME_APP_ID));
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

void Application::handleRuntimeError(std::exception_ptr error)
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
