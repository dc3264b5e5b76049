// What the engine asks of its window. The desktop program implements it with queued calls to the UI
// thread, relaymarkd on standard output, tests with a recorder. Every call may come from the monitor
// thread; the window must show the updates in the order they are made.
#pragma once

#include <string>

#include "engine/Delivery.h"
#include "publish/TrayState.h"

struct CSettingsRecord;

class IMainWindow {
public:
    virtual ~IMainWindow() = default;

    virtual void SetTrayState(TrayState state) = 0;
    virtual void SetAddressLine(const std::string& text) = 0;
    // The IPv6 address line under it; empty while IPv6 is off.
    virtual void SetAddressLine6(const std::string&) {}
    // line: the formatted progress text, without the time stamp.
    virtual void AddProgressLine(const std::string& text) = 0;
    virtual void ShowUpdatePage(const std::string& latestVersion, const std::string& downloadUrl) = 0;
    // The record was (re)loaded: the General page shows its values. A copy is taken before it returns.
    virtual void ShowSettings(const CSettingsRecord&) {}
    // The controls, the settings pages and the Start button follow the running flag.
    virtual void ApplyRunState(bool running) = 0;
    // Which address each method carries, after every pass and at start.
    virtual void ShowStatus(const CDeliveryStatus&) {}
    // The restart countdown; blocks the calling thread until it closes.
    virtual void RunRestartCountdown() = 0;
    // The monitor thread has ended.
    virtual void MonitorFinished() = 0;
};
