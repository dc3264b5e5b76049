/*
 * Writes the engine's window updates as text lines on a stream instead of drawing them: every
 * message goes through Print, which takes m_lock and formats it with FormatProgressLine. m_lock
 * guards the stream and the flags. m_cv serves two waits: the restart countdown watches
 * m_cancelled and WaitUntilFinished watches m_finished. So each setter changes its flag under the
 * lock and then wakes all waiters.
 */
#include "ConsoleWindow.h"

#include <chrono>

#include "engine/ProgressLine.h"
#include "platform/Clock.h"
#include "platform/Process.h"

void CConsoleWindow::Print(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Once the reader has gone (a closed pipe), the lines stop; the engine goes on.
    if (!m_out) return;
    m_out << FormatProgressLine(text) << std::endl;
}

void CConsoleWindow::SetAddressLine(const std::string& text) {
    // The address line's news; the progress lines already say that a refresh begins.
    if (text.empty() || text == "Loading IP Address...") return;
    Print(text);
}

void CConsoleWindow::SetAddressLine6(const std::string& text) {
    // Said when it changes: the progress lines tell every failure, and a missing route is no news each pass.
    if (text.empty() || text == "Loading IPv6 Address...") return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Checked and stored under the lock, but printed only after the lock is released. Print
        // takes m_lock itself, and a std::mutex locked twice by one thread deadlocks.
        if (text == m_addressLine6) return;
        m_addressLine6 = text;
    }
    Print(text);
}

void CConsoleWindow::AddProgressLine(const std::string& text) { Print(text); }

void CConsoleWindow::ShowUpdatePage(const std::string& latestVersion, const std::string& downloadUrl) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_updateShown) return;
        m_updateShown = true;
    }
    Print("A newer release of Relaymark is available: " + latestVersion + " - download it from " + downloadUrl);
}

void CConsoleWindow::RunRestartCountdown() {
    using namespace std::chrono;
    Print("Relaymark needs to reboot your system in:");
    const auto start = steady_clock::now();
    // shown starts above 15, so the first pass prints "15 seconds". The 500 ms waits then print
    // each whole second as it drops, down to "0 seconds", before the restart is requested.
    for (int shown = 16;;) {
        long remaining = 15 - static_cast<long>(duration_cast<seconds>(steady_clock::now() - start).count());
        if (remaining < shown) {
            shown = static_cast<int>(remaining);
            Print(std::to_string(remaining) + " seconds");
        }
        if (remaining <= 0) break;
        std::unique_lock<std::mutex> lock(m_lock);
        // CancelCountdown wakes this wait at once, and the predicate also catches a cancel made
        // before the wait began.
        if (m_cv.wait_for(lock, milliseconds(500), [this] { return m_cancelled; })) {
            lock.unlock();
            Print("Restart cancelled");
            return;
        }
    }
    std::string error;
    if (!RequestSystemRestart(error)) Print("ERR: Failed to restart the system - " + error);
}

void CConsoleWindow::CancelCountdown() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_cancelled = true;
    }
    m_cv.notify_all();
}

void CConsoleWindow::MonitorFinished() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_finished = true;
    }
    m_cv.notify_all();
}

void CConsoleWindow::WaitUntilFinished() {
    std::unique_lock<std::mutex> lock(m_lock);
    // The predicate returns at once if MonitorFinished ran first, and it ignores wakes meant for
    // the countdown.
    m_cv.wait(lock, [this] { return m_finished; });
}
