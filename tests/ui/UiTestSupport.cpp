/*
 * Keeps one QApplication for the whole test process, made on the first call, and records Qt
 * warnings that mention threads so tests can collect them. The message handler is installed just
 * before the application is built. It adds to a shared list under a mutex, and TakeThreadWarnings
 * hands that list over and empties it.
 */
#include "UiTestSupport.h"

#include <QMutex>
#include <QTest>
#include <cstdlib>

namespace {

QMutex g_warningsLock;
QStringList g_threadWarnings;
QtMessageHandler g_previousHandler = nullptr;

void RecordThreadWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Only non-debug messages containing "thread" in any letter case are kept; the lock is needed
    // because messages can arrive from any thread.
    if (type != QtDebugMsg && message.contains(QLatin1String("thread"), Qt::CaseInsensitive)) {
        QMutexLocker lock(&g_warningsLock);
        g_threadWarnings << message;
    }
    // Passing every message on to the earlier handler keeps Qt's normal output.
    if (g_previousHandler) g_previousHandler(type, context, message);
}

}  // namespace

QApplication& EnsureApplication() {
    if (!qApp) {
        // By hand the tests run without a display too.
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QApplication keeps references to argc and argv, so these must outlive it.
        static int argc = 1;
        static char name[] = "ui_tests";
        static char* argv[] = {name, nullptr};
        g_previousHandler = qInstallMessageHandler(RecordThreadWarnings);
        new QApplication(argc, argv);
    }
    return *static_cast<QApplication*>(QCoreApplication::instance());
}

QStringList TakeThreadWarnings() {
    QMutexLocker lock(&g_warningsLock);
    QStringList taken;
    // Swapping takes the messages and empties the shared list in one step under the lock.
    taken.swap(g_threadWarnings);
    return taken;
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) { return QTest::qWaitFor(condition, timeoutMs); }
