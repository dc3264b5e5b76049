// relaymarkd's window: progress lines on standard output, the restart countdown as text.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>

#include "engine/MainWindow.h"

class CConsoleWindow : public IMainWindow {
public:
    explicit CConsoleWindow(std::ostream& out) : m_out(out) {}

    void SetTrayState(TrayState) override {}
    void SetAddressLine(const std::string& text) override;
    void SetAddressLine6(const std::string& text) override;
    void AddProgressLine(const std::string& text) override;
    void ShowUpdatePage(const std::string& latestVersion, const std::string& downloadUrl) override;
    void ApplyRunState(bool) override {}
    void RunRestartCountdown() override;
    void MonitorFinished() override;

    // Cancels a countdown in progress and any later one (the orderly stop).
    void CancelCountdown();
    void WaitUntilFinished();

private:
    void Print(const std::string& text);

    std::ostream& m_out;
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_finished = false;
    bool m_cancelled = false;
    bool m_updateShown = false;
    std::string m_addressLine6;  // the last IPv6 address line printed
};
