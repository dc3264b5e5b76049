/*
 * Builds the restart countdown box from its template and times it against a tick clock read at
 * construction. Every half second it redraws the seconds left; at zero it asks the system to
 * restart and closes with kRestartRequested. Cancel or Escape stops the timer and closes with
 * kCancelled. The clock is passed in, so tests can drive time.
 */
#include "RestartDlg.h"

#include <time.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "PageBuilder.h"
#include "platform/Process.h"
#include "resources/Templates.h"

// The monotonic clock in milliseconds, cut to its low 32 bits so that it wraps the way a tick
// counter does.
uint32_t SystemTickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

CRestartDlg::CRestartDlg(CTickSource clock)
    : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_clock(std::move(clock)) {
    BuildPage(*this, kRestartTemplate);
    setWindowTitle(QStringLiteral("Relaymark"));
    setWindowModality(Qt::ApplicationModal);
    m_seconds = findChild<QLabel*>(QString::fromUtf8(IDC_SECONDS.name));
    auto* cancel = findChild<QPushButton*>(QString::fromUtf8(IDCANCEL.name));
    connect(cancel, &QPushButton::clicked, this, &CRestartDlg::reject);
    cancel->setFocus();

    // The start tick is read before the first redraw, so the box opens showing 15 seconds.
    m_startTick = m_clock();
    ShowRemaining(Remaining());
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &CRestartDlg::Tick);
    m_timer->start(kTimerMs);
}

int CRestartDlg::Remaining() const {
    // The subtraction is unsigned, so it survives a wrap: with a start of 4294967000 and a clock
    // of 704, the difference is 1000, which is 1 second.
    const uint32_t elapsedSeconds = (m_clock() - m_startTick) / 1000u;
    return kCountdownSeconds - static_cast<int>(elapsedSeconds);
}

void CRestartDlg::ShowRemaining(int remaining) { m_seconds->setText(QStringLiteral("%1 seconds").arg(remaining)); }

void CRestartDlg::Tick() {
    const int remaining = Remaining();
    ShowRemaining(remaining);
    // A late tick (the thread was busy past zero) still restarts.
    if (remaining > 0) return;
    m_timer->stop();
    // An empty reason after a failed request is replaced, so RestartError is non-empty whenever
    // the request failed.
    if (!RequestSystemRestart(m_restartError) && m_restartError.empty()) m_restartError = "unknown error";
    done(kRestartRequested);
}

void CRestartDlg::reject() {
    m_timer->stop();
    done(kCancelled);
}

void CRestartDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centres the box in the primary screen's free area; with no screen it stays where it was
    // placed.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    raise();
    activateWindow();
}
