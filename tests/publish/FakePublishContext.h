// A publisher's view of the engine for tests: records progress lines, tray states and restart-rule calls
// in order, and keeps its settings in a throwaway folder with its own working directory.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/TempDir.h"
#include "platform/Clock.h"
#include "publish/Failure.h"
#include "publish/PublishContext.h"
#include "settings/Settings.h"

class CFakePublishContext : public IPublishContext {
public:
    CFakePublishContext() : store("Settings") {}

    const CSettingsRecord& Settings() const override { return settings; }
    CSettingsStore& Store() override { return store; }
    CEngineState& State() override { return state; }
    std::string CurrentAddress() const override { return address; }
    std::string CurrentAddress6() const override { return address6; }
    CInternetSession* Session() override { return session; }
    std::string UploadWorkFile() const override { return workFile; }
    bool IsVerboseLogging() const override { return settings.Debug != 0 && settings.DebugLevel == 1; }

    __attribute__((format(printf, 2, 3))) void ReportProgress(const char* format, ...) override {
        va_list args;
        va_start(args, format);
        va_list again;
        va_copy(again, args);
        int n = std::vsnprintf(nullptr, 0, format, args);
        std::string line(n > 0 ? static_cast<size_t>(n) : 0, '\0');
        if (n > 0) std::vsnprintf(line.data(), line.size() + 1, format, again);
        va_end(again);
        va_end(args);
        lines.push_back(line);
    }

    void SetTrayState(TrayState state) override { trayStates.push_back(state); }

    // The engine's rule, counted by the engine's own class; a restart request is only counted here.
    void ApplyRestartRule() override {
        ++restartRuleCalls;
        int retry = 0;
        switch (restart.CountFailure(settings.Reboot != 0, &retry)) {
            case CRestartRule::Step::Retry:
                ReportProgress("%d Retry...Trying again", retry);
                break;
            case CRestartRule::Step::Restart:
                ++restartRequests;
                break;
            case CRestartRule::Step::None:
                break;
        }
    }

    CIsolatedSettings iso;  // before the store: the store takes its file from the folder set here
    CSettingsStore store;
    CSettingsRecord settings;
    CEngineState state;
    std::string address = "203.0.113.7";
    std::string address6;  // IPv6 off
    CInternetSession* session = nullptr;
    std::string workFile = "./relaymark.upload.tmp";

    std::vector<std::string> lines;
    std::vector<TrayState> trayStates;
    CRestartRule restart;
    int restartRuleCalls = 0;
    int restartRequests = 0;
};

// Pins the local clock to a moment given in seconds since the epoch, in UTC, for the object's life.
class CPinnedClock {
public:
    explicit CPinnedClock(long long epochSeconds) {
        if (const char* tz = ::getenv("TZ")) {
            m_hadTz = true;
            m_oldTz = tz;
        }
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        SetTimeSourceForTesting(
            [epochSeconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(epochSeconds)); });
    }
    ~CPinnedClock() {
        SetTimeSourceForTesting(nullptr);
        if (m_hadTz)
            ::setenv("TZ", m_oldTz.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool m_hadTz = false;
    std::string m_oldTz;
};

// 06/12/2026 15:00:06 UTC.
constexpr long long kPinnedMoment = 1796569206;
