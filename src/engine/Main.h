// CMain: the monitoring engine. It owns the settings record, the internet session and the monitor
// thread, refreshes the public address on the refresh period, dispatches the publishers and applies
// the restart rule. It reaches its window only through IMainWindow.
//
// The record and the engine state belong to the thread that runs the passes (the monitor thread, or the
// caller of RunOnce). The window writes settings to the store and asks for a reload, which that thread
// carries out at the top of its next pass; the window reads a copy taken under a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/MainWindow.h"
#include "platform/Internet.h"
#include "publish/Failure.h"
#include "publish/PublishContext.h"
#include "settings/Settings.h"

// An auto-reset event: one Signal releases one wait, or the next one.
class CWakeEvent {
public:
    void Signal();
    void Reset();
    // True when signalled within the time.
    bool WaitFor(std::chrono::milliseconds timeout);

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_signalled = false;
};

struct CEngineOptions {
    std::chrono::milliseconds tick{10000};
    CInternetTimeouts timeouts;
    // Monitoring on from the start, whatever "Autostart" holds (relaymarkd).
    bool startRunning = false;
    // Tests replace the wait between passes; it receives the pass number (0 for the first pass).
    std::function<void(unsigned pass)> waitHook;
    // Tests replace the look at the routing table that tells a machine without IPv6 from a failed check.
    std::function<bool()> ipv6RouteProbe;
};

class CMain : public IPublishContext {
public:
    CMain(IMainWindow& window, std::string sectionName, std::string settingsPath = CSettingsFile::DefaultPath(),
          CEngineOptions options = {});
    ~CMain() override;
    CMain(const CMain&) = delete;
    CMain& operator=(const CMain&) = delete;

    // The engine's part of the General page's initialisation: names, record, log, session, tray,
    // monitor thread.
    void Initialise();
    // One refresh and, when it found an address, one dispatch on the calling thread, without the
    // monitor thread (relaymarkd --once). True when an address was found and no publisher failed.
    bool RunOnce();
    // Names, record (from the snapshot when one is given), log and session, without the monitor thread.
    void InitialiseEngine(const CSettingsSnapshot* snapshot = nullptr);
    // Ends the monitor loop after its current pass and abandons a network request in progress.
    void RequestTerminate();
    // Waits for the monitor thread to end.
    void WaitForMonitor();
    // The Start/Stop button (UI thread). Start also lifts a DynDNS hold and has the settings reloaded.
    virtual void ToggleRunning();
    // Any thread: the record is read from the store again at the top of the next pass (at once when the
    // monitor is waiting).
    void RequestReload();
    // A copy of the record, for other threads.
    CSettingsRecord SettingsCopy() const;

    // Reads the record from the store, on the thread that owns it.
    void LoadSettings();
    bool IsVerboseLogging() const override;
    void RefreshAddress();
    // The HTTP status (2xx) when an address was found on the check page or a fallback; 0 on any failure.
    unsigned FindWebAddress(const std::string& extraHeaders);
    // The IPv6 check, after a successful refresh: never fails the pass, says what went wrong once per pass.
    void RefreshAddress6();
    // True when an IPv6 address was found on the IPv6 check page or a fallback; else failure says why, and
    // answered whether any page answered at all.
    bool FindWebAddress6(std::string& failure, bool& answered);
    void DispatchUpload();
    void RunExternalProcess();
    void RequestRestart();
    void CheckForNewRelease();
    void GetLatestVersionAndURL();
    bool IsNewerReleaseAvailable() const;
    // Virtual so that tests can script the publishers' results.
    virtual int PublishFtp();
    virtual int PublishDynDns();
    virtual int PublishEmail();

    // IPublishContext (owning thread only)
    const CSettingsRecord& Settings() const override { return m_settings; }
    CSettingsStore& Store() override { return m_store; }
    CEngineState& State() override { return m_state; }
    std::string CurrentAddress() const override;
    std::string CurrentAddress6() const override;
    CInternetSession* Session() override { return m_session.get(); }
    std::string UploadWorkFile() const override { return m_uploadWorkFile; }
    const std::atomic<bool>* StopFlag() const override { return &m_terminate; }
    void ReportProgress(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void SetTrayState(TrayState state) override;
    void ApplyRestartRule() override;

    const std::string& SectionName() const { return m_sectionName; }
    const std::string& InstanceName() const { return m_instanceName; }
    const std::string& WindowTitle() const { return m_windowTitle; }
    const std::string& AgentName() const { return m_agentName; }
    const std::string& LogFileName() const { return m_logFileName; }
    const std::string& InstanceSuffix() const { return m_instanceSuffix; }
    bool Running() const { return m_running; }
    bool TerminateRequested() const { return m_terminate; }
    int RestartBudget() const { return m_restartRule.Budget(); }
    void SetRestartBudget(int budget) { m_restartRule.SetBudget(budget); }
    const std::string& LatestVersionText() const { return m_latestVersionText; }
    const std::string& DownloadUrl() const { return m_downloadUrl; }

private:
    // A pass: the outermost one reads the section once (the record too when a reload was asked for) and
    // writes the state it changed in one rewrite when it ends. Operations called inside a pass join it.
    class CPass {
    public:
        explicit CPass(CMain& engine, const CSettingsSnapshot* snapshot = nullptr);
        ~CPass();

    private:
        CMain& m_engine;
    };

    void MonitorThreadProc();
    void RefreshAndDispatch();
    void WaitBetweenPasses(unsigned pass);
    void ApplyRunStateToWindow();
    void ApplySettings(const CSettingsSnapshot& snapshot);
    // Remembers which state values the pass has set so far.
    void NoteState();
    // Writes the state the pass changed so far.
    void CommitState();
    void ReloadIfRequested();
    void ReportProgressText(std::string text);
    void ReportSettingsUnreadable(const CSettingsSnapshot& snapshot);
    // Runs one method and keeps what it delivered, or why it failed, in the state.
    bool Deliver(DeliveryMethod method, const std::string& address);
    void ShowStatus();
    void ReportVerboseSettings();
    // The check pages of one family in order; fallbacks that are no URL are said once and left out.
    std::vector<std::string> CheckPages(const std::string& first, const std::string& fallbacks);

    IMainWindow& m_window;
    std::string m_sectionName;
    std::string m_instanceName;
    CEngineOptions m_options;
    CSettingsStore m_store;
    CSettingsRecord m_settings;
    mutable std::mutex m_settingsCopyLock;
    CSettingsRecord m_settingsCopy;
    std::atomic<bool> m_reloadRequested{false};
    std::atomic<bool> m_liftDynDnsHold{false};
    // What ReportProgress needs from the record on any thread.
    std::atomic<bool> m_debug{false};
    std::atomic<bool> m_verbose{false};
    // The passwords in every form the sink masks, for any thread.
    std::mutex m_secretsLock;
    std::vector<std::string> m_secrets;
    // False until the settings were read once: nothing is contacted on defaults.
    bool m_settingsRead = false;
    // The state of the pass, as the file held it, and as last noted; the keys the pass set (a value set and
    // set back still goes to a file that lacks it).
    CEngineState m_state;
    CEngineState m_stateStored;
    CEngineState m_stateNoted;
    std::vector<SettingKey> m_stateTouched;
    std::vector<SettingKey> m_stateMissing;
    int m_passDepth = 0;
    // While the methods of a dispatch run: the restart rule counts the pass once, at its end, and the
    // first error line a method reports is its failure.
    bool m_dispatching = false;
    bool m_restartRuleAsked = false;
    std::string m_failureLine;

    std::string m_windowTitle;
    std::string m_agentName;
    std::string m_uploadWorkFile;
    std::string m_logFileName;
    std::string m_instanceSuffix;

    mutable std::mutex m_addressLock;
    std::string m_currentAddress = "0.0.0.0";
    std::string m_currentAddress6;  // empty while unknown or IPv6 is off
    bool m_noIPv6RouteSaid = false;
    std::vector<std::string> m_malformedPagesSaid;
    CRestartRule m_restartRule;
    bool m_lastRefreshOk = false;
    bool m_lastDispatchOk = true;
    std::atomic<bool> m_terminate{false};
    std::atomic<bool> m_running{false};
    CWakeEvent m_wake;
    std::unique_ptr<CInternetSession> m_session;
    std::thread m_monitor;

    std::string m_latestVersionText;
    uint32_t m_latestVersionNumber = 0;
    std::string m_downloadUrl;
    std::optional<std::chrono::system_clock::time_point> m_lastReleaseCheck;
};
