// CRestartDlg: the restart countdown. A small frameless box above every other window counts 15 seconds
// down and then asks the system to restart, unless the user presses Cancel (or Escape) first. It is the
// only place where the program restarts the computer.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QTimer;

// Milliseconds since an arbitrary start, 32 bits wide, wrapping like a tick counter.
using CTickSource = std::function<uint32_t()>;
uint32_t SystemTickCount();

class CRestartDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kCountdownSeconds = 15;
    static constexpr int kTimerMs = 500;
    // Results: the restart was requested (or requesting it failed), or the user cancelled.
    static constexpr int kRestartRequested = 1;
    static constexpr int kCancelled = 2;

    explicit CRestartDlg(CTickSource clock = SystemTickCount);

    // Seconds left: 15 less the whole seconds since the box opened, in unsigned 32-bit arithmetic, so a
    // wrapped tick counter still counts right.
    int Remaining() const;
    // Why the restart could not be requested; empty when it was, or has not been yet.
    const std::string& RestartError() const { return m_restartError; }

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Tick();
    void ShowRemaining(int remaining);

    CTickSource m_clock;
    uint32_t m_startTick = 0;
    QLabel* m_seconds;
    QTimer* m_timer;
    std::string m_restartError;
};
