#include "Main.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/Delivery.h"
#include "engine/ProgressLine.h"
#include "log/Log.h"
#include "netservices/AddressScan.h"
#include "netservices/HttpFetch.h"
#include "netservices/ReleaseCheck.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "publish/DynDnsPublisher.h"
#include "publish/EmailPublisher.h"
#include "publish/FtpPublisher.h"

namespace {

const size_t kMaxProgressText = 8191;

}  // namespace

void CWakeEvent::Signal() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_signalled = true;
    }
    m_cv.notify_one();
}

void CWakeEvent::Reset() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_signalled = false;
}

bool CWakeEvent::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_lock);
    bool signalled = m_cv.wait_for(lock, timeout, [this] { return m_signalled; });
    m_signalled = false;
    return signalled;
}

CMain::CMain(IMainWindow& window, std::string sectionName, std::string settingsPath, CEngineOptions options)
    : m_window(window),
      m_sectionName(std::move(sectionName)),
      m_instanceName(InstanceFromSection(m_sectionName)),
      m_options(std::move(options)),
      m_store(m_sectionName, std::move(settingsPath)) {}

CMain::~CMain() {
    if (m_monitor.joinable()) {
        RequestTerminate();
        m_monitor.join();
    }
}

void CMain::Initialise() {
    InitialiseEngine();
    m_terminate = false;
    m_wake.Reset();
    m_monitor = std::thread([this] { MonitorThreadProc(); });
}

bool CMain::RunOnce() {
    // One read of the settings serves the whole run.
    CSettingsSnapshot snapshot = m_store.Read();
    InitialiseEngine(&snapshot);
    ReportProgress("Starting Relaymark");
    m_running = true;
    ApplyRunStateToWindow();
    CPass pass(*this, &snapshot);
    RefreshAddress();
    // Without an address found in this run there is nothing right to publish.
    if (m_lastRefreshOk && !m_terminate) DispatchUpload();
    return m_lastRefreshOk && m_lastDispatchOk;
}

void CMain::InitialiseEngine(const CSettingsSnapshot* snapshot) {
    m_agentName = "Relaymark";
    m_windowTitle = "Relaymark - v" + ProductVersionText();
    m_uploadWorkFile = "./relaymark.upload";
    m_logFileName = "./relaymark.log";
    m_instanceSuffix.clear();
    if (m_sectionName != "Settings") {
        const std::string& n = m_instanceName;
        m_windowTitle += " - " + n;
        m_agentName += "." + n;
        m_uploadWorkFile += "." + n;
        m_instanceSuffix = " (" + n + ")";
        m_logFileName = "./relaymark." + n + ".log";
    }
    m_uploadWorkFile += ".tmp";

    SetTrayState(TrayLoading);
    m_window.SetAddressLine("");
    m_running = false;
    m_restartRule.Reset();
    CSettingsSnapshot read;
    if (!snapshot) {
        read = m_store.Read();
        snapshot = &read;
    }
    ApplySettings(*snapshot);
    m_window.ShowStatus(DeliveryStatusOf(m_settings, LoadEngineState(*snapshot), NowSeconds()));
    // Logging switched on later waits for the next start of the program.
    if (m_settings.Debug) InitLog(1000, m_logFileName);

    m_session = std::make_unique<CInternetSession>(m_agentName, m_options.timeouts);
    m_session->SetCAFile(m_settings.CAFile);
    SetTrayState(TrayOffline);
}

void CMain::RequestTerminate() {
    ReportProgress("Signal Terminate");
    m_terminate = true;
    // A hung server must not hold up the stop.
    if (m_session) m_session->Abort();
    m_wake.Signal();
}

void CMain::WaitForMonitor() {
    if (m_monitor.joinable()) m_monitor.join();
}

void CMain::ToggleRunning() {
    m_running = !m_running;
    if (m_running) {
        // Pressing Start is the user's word that a refused DynDNS account may be tried again.
        m_liftDynDnsHold = true;
        RequestReload();
    }
    ApplyRunStateToWindow();
}

void CMain::ApplyRunStateToWindow() {
    m_window.ApplyRunState(m_running);
    SetTrayState(m_running ? TrayRunning : TrayOffline);
}

void CMain::RequestReload() {
    m_reloadRequested = true;
    m_wake.Signal();
}

CSettingsRecord CMain::SettingsCopy() const {
    std::lock_guard<std::mutex> lock(m_settingsCopyLock);
    return m_settingsCopy;
}

void CMain::LoadSettings() { ApplySettings(m_store.Read()); }

void CMain::ApplySettings(const CSettingsSnapshot& snapshot) {
    // Defaults in place of settings that could not be read would contact servers the user never chose.
    if (snapshot.Section().status == CSettingsSection::Status::Unreadable) {
        ReportSettingsUnreadable(snapshot);
        return;
    }
    m_settings = LoadSettingsRecord(snapshot);
    m_settingsRead = true;
    {
        std::lock_guard<std::mutex> lock(m_secretsLock);
        m_secrets = PasswordForms(m_settings);
    }
    {
        std::lock_guard<std::mutex> lock(m_settingsCopyLock);
        m_settingsCopy = m_settings;
    }
    m_debug = m_settings.Debug != 0;
    m_verbose = m_settings.Debug != 0 && m_settings.DebugLevel == 1;
    if (m_session) m_session->SetCAFile(m_settings.CAFile);
    m_window.ShowSettings(m_settings);
}

void CMain::ReportSettingsUnreadable(const CSettingsSnapshot& snapshot) {
    ReportProgress("ERR: Cannot read the settings file %s - %s", m_store.File().Path().c_str(),
                   snapshot.Section().reason.c_str());
}

void CMain::ReloadIfRequested() {
    if (m_reloadRequested.exchange(false)) LoadSettings();
}

CMain::CPass::CPass(CMain& engine, const CSettingsSnapshot* snapshot) : m_engine(engine) {
    if (m_engine.m_passDepth++ > 0) return;
    CSettingsSnapshot read;
    if (!snapshot) {
        read = m_engine.m_store.Read();
        snapshot = &read;
    }
    // The pass goes on with the record and the state it had; what it changes is written once the file
    // can be read again.
    if (snapshot->Section().status == CSettingsSection::Status::Unreadable) {
        if (snapshot == &read) m_engine.ReportSettingsUnreadable(read);
        return;
    }
    if (m_engine.m_reloadRequested.exchange(false)) m_engine.ApplySettings(*snapshot);
    m_engine.m_state = LoadEngineState(*snapshot);
    m_engine.m_stateStored = m_engine.m_stateNoted = m_engine.m_state;
    m_engine.m_stateTouched.clear();
    m_engine.m_stateMissing.clear();
    for (const SettingDef& def : SettingsTable())
        if (def.kind == SettingKind::State && !snapshot->Has(def.key)) m_engine.m_stateMissing.push_back(def.key);
    if (m_engine.m_liftDynDnsHold.exchange(false)) ClearDynDnsHold(m_engine);
}

CMain::CPass::~CPass() {
    if (--m_engine.m_passDepth > 0) {
        m_engine.NoteState();
        return;
    }
    m_engine.CommitState();
    m_engine.ShowStatus();
}

void CMain::ShowStatus() { m_window.ShowStatus(DeliveryStatusOf(m_settings, m_state, NowSeconds())); }

void CMain::NoteState() {
    for (SettingKey key : StateDifferences(m_stateNoted, m_state))
        if (std::find(m_stateTouched.begin(), m_stateTouched.end(), key) == m_stateTouched.end())
            m_stateTouched.push_back(key);
    m_stateNoted = m_state;
}

void CMain::CommitState() {
    NoteState();
    std::vector<SettingKey> changed = StateDifferences(m_stateStored, m_state);
    std::vector<SettingKey> write;
    for (SettingKey key : m_stateTouched) {
        bool missing = std::find(m_stateMissing.begin(), m_stateMissing.end(), key) != m_stateMissing.end();
        if (missing || std::find(changed.begin(), changed.end(), key) != changed.end()) write.push_back(key);
    }
    // A write that failed is tried again when the pass next commits.
    if (!m_store.WriteState(m_state, write)) return;
    std::erase_if(m_stateMissing,
                  [&](SettingKey k) { return std::find(write.begin(), write.end(), k) != write.end(); });
    m_stateStored = m_state;
    m_stateTouched.clear();
}

bool CMain::IsVerboseLogging() const { return m_verbose; }

std::string CMain::CurrentAddress() const {
    std::lock_guard<std::mutex> lock(m_addressLock);
    return m_currentAddress;
}

std::string CMain::CurrentAddress6() const {
    std::lock_guard<std::mutex> lock(m_addressLock);
    return m_currentAddress6;
}

void CMain::SetTrayState(TrayState state) { m_window.SetTrayState(state); }

void CMain::ReportProgress(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (needed > 0) {
        std::vector<char> buffer(static_cast<size_t>(needed) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), static_cast<size_t>(needed));
    }
    va_end(args);
    ReportProgressText(std::move(text));
}

void CMain::ReportProgressText(std::string text) {
    // Lines may quote servers: nothing they send may forge a line, reach a terminal or show a password.
    std::vector<std::string> secrets;
    {
        std::lock_guard<std::mutex> lock(m_secretsLock);
        secrets = m_secrets;
    }
    text = CleanProgressText(text, secrets);
    if (text.size() > kMaxProgressText) text.resize(kMaxProgressText);
    if (m_dispatching && m_failureLine.empty()) {
        for (const char* prefix : {"ERR: ", "ERROR: "})
            if (text.rfind(prefix, 0) == 0) m_failureLine = text.substr(std::string(prefix).size());
    }
    m_window.AddProgressLine(text);
    if (m_debug) WriteLog(text, LogInfo);
}

void CMain::ReportVerboseSettings() {
    auto yesNo = [](int32_t v) { return v ? "Yes" : "No"; };
    WriteLog("Settings -->", LogInfo);
    WriteLog(std::string("UploadIfChanged:") + yesNo(m_settings.UploadIfChanged), LogInfo);
    WriteLog(std::string("Autostart:") + yesNo(m_settings.Autostart), LogInfo);
    WriteLog(std::string("Reboot on Error:") + yesNo(m_settings.Reboot), LogInfo);
    WriteLog(std::string("Upload to FTP:") + yesNo(m_settings.UploadFTP), LogInfo);
    WriteLog(std::string("Upload to DynDNS:") + yesNo(m_settings.UploadDynDNS), LogInfo);
    WriteLog(std::string("Upload to Email:") + yesNo(m_settings.UploadEmail), LogInfo);
    WriteLog("Refresh Period:" + std::to_string(static_cast<long>(m_settings.Refresh)), LogInfo);
    WriteLog("<-- Settings", LogInfo);
}

void CMain::WaitBetweenPasses(unsigned pass) {
    if (m_options.waitHook) {
        m_options.waitHook(pass);
        return;
    }
    // A reload request wakes the thread to read the settings, then the wait goes on to the end of the tick.
    auto deadline = std::chrono::steady_clock::now() + m_options.tick;
    while (!m_terminate) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !m_wake.WaitFor(left)) return;
        if (!m_terminate) ReloadIfRequested();
    }
}

void CMain::MonitorThreadProc() {
    ReportProgress("Starting Relaymark");
    if (IsVerboseLogging()) ReportVerboseSettings();
    if (m_settings.Autostart || m_options.startRunning) {
        m_running = true;
        ApplyRunStateToWindow();
    }
    if (m_running) RefreshAndDispatch();
    uint32_t refreshCounter = 0;
    for (unsigned pass = 0; !m_terminate; ++pass) {
        ReloadIfRequested();
        CheckForNewRelease();
        if (IsNewerReleaseAvailable()) m_window.ShowUpdatePage(m_latestVersionText, m_downloadUrl);
        if (m_running) {
            if (refreshCounter < m_settings.Refresh) {
                refreshCounter += 10;
            } else {
                refreshCounter = 0;
                RefreshAndDispatch();
            }
        }
        if (m_terminate) break;
        WaitBetweenPasses(pass);
    }
    ReportProgress("Terminating");
    m_window.MonitorFinished();
}

void CMain::RefreshAndDispatch() {
    CPass pass(*this);
    RefreshAddress();
    // A stop request abandons the network work of this pass; publishing now would only fail. A pass
    // whose refresh failed knows no address (0.0.0.0 before the first success, an old one after it):
    // publishing it could announce an address that is no longer ours, so only a found one goes out.
    if (m_terminate || !m_lastRefreshOk) return;
    DispatchUpload();
}

void CMain::RefreshAddress() {
    CPass pass(*this);
    m_lastRefreshOk = false;
    if (!m_settingsRead) return;
    m_window.SetAddressLine("Loading IP Address...");
    std::string previous = m_state.LastAddress;
    if (IsVerboseLogging()) WriteLog("Refreshing Address", LogInfo);
    if (FindWebAddress("") == 0) {
        if (IsVerboseLogging()) WriteLog("Failed to find Web Address...", LogError);
        SetTrayState(TrayLoading);
        m_window.SetAddressLine("WARNING: Unable to refresh Web Address. Retrying...");
        m_state.LastAddress.clear();
        if (m_settings.Reboot) {
            SetTrayState(TrayPollingError);
            // The refresh counts against the budget without a retry line of its own.
            if (m_restartRule.CountFailure(true) == CRestartRule::Step::Restart) {
                m_window.SetAddressLine("ERROR: Unable to refresh Web Address. Rebooting.");
                RequestRestart();
            }
        }
        return;
    }
    m_lastRefreshOk = true;
    std::string address = CurrentAddress();
    SetTrayState(TrayRunning);
    m_window.SetAddressLine("Current Web address: " + address);
    // The state is written only when it changes: months of checks must not rewrite the file each time.
    m_state.LastAddress = address;
    m_restartRule.Reset();
    if (IsVerboseLogging()) WriteLog("New Address is: " + address, LogInfo);
    if (address != previous) {
        m_state.NewAddress = 1;
        m_state.LastAddressFound = std::to_string(NowSeconds());
    } else if (IsVerboseLogging()) {
        WriteLog("...but the new address matches the old", LogInfo);
    }
    if (!m_terminate) RefreshAddress6();
}

void CMain::RefreshAddress6() {
    CPass pass(*this);
    if (!m_settings.IPv6) {
        // Switched off, the IPv6 address is no longer ours to announce.
        {
            std::lock_guard<std::mutex> lock(m_addressLock);
            m_currentAddress6.clear();
        }
        m_state.LastAddress6.clear();
        m_window.SetAddressLine6("");
        return;
    }
    m_window.SetAddressLine6("Loading IPv6 Address...");
    std::string failure;
    bool answered = false;
    if (FindWebAddress6(failure, answered)) {
        m_noIPv6RouteSaid = false;
        std::string address = CurrentAddress6();
        m_window.SetAddressLine6("Current IPv6 address: " + address);
        if (IsVerboseLogging()) WriteLog("New IPv6 Address is: " + address, LogInfo);
        if (address != m_state.LastAddress6) {
            m_state.LastAddress6 = address;
            m_state.NewAddress = 1;
            m_state.LastAddressFound = std::to_string(NowSeconds());
        }
        return;
    }
    // The last IPv6 address found stays the one announced, also in a run that has not found it itself.
    {
        std::lock_guard<std::mutex> lock(m_addressLock);
        if (m_currentAddress6.empty()) m_currentAddress6 = m_state.LastAddress6;
    }
    // The IPv4 address is published as usual. A page that answered proves the route; only when none did
    // may the machine lack one.
    if (!answered && !(m_options.ipv6RouteProbe ? m_options.ipv6RouteProbe() : HasIPv6Route())) {
        m_window.SetAddressLine6("No IPv6 route on this computer");
        if (!m_noIPv6RouteSaid)
            ReportProgress("IPv6 is on, but this computer has no IPv6 route: going on with IPv4 alone");
        m_noIPv6RouteSaid = true;
        return;
    }
    m_window.SetAddressLine6("WARNING: Unable to refresh IPv6 Address. Retrying...");
    ReportProgress("ERR: Error finding IPv6 address - %s", failure.c_str());
}

std::vector<std::string> CMain::CheckPages(const std::string& first, const std::string& fallbacks) {
    CCheckPages list = CheckPageList(first, fallbacks);
    for (const std::string& page : list.malformed) {
        if (std::find(m_malformedPagesSaid.begin(), m_malformedPagesSaid.end(), page) != m_malformedPagesSaid.end())
            continue;
        m_malformedPagesSaid.push_back(page);
        ReportProgress("ERR: Fallback check page skipped, not an http or https URL: %s", page.c_str());
    }
    return list.pages;
}

unsigned CMain::FindWebAddress(const std::string& extraHeaders) {
    // The refresh applies its own restart rule: every failure here is only reported.
    auto fail = [this](const std::string& why) {
        return Fail(*this, FailureKind::Reported, "ERR: Error finding web address - " + why);
    };
    if (!m_session) return fail("Page Response 0");
    std::vector<std::string> pages = CheckPages(m_settings.AddressCheckURL, m_settings.AddressCheckFallbackURLs);
    std::string failure;
    for (size_t i = 0; i < pages.size() && !(i > 0 && m_terminate); ++i) {
        // Over IPv4 only: on a dual-stack line the page would otherwise see, and answer, our IPv6 address.
        CCheckPageReply reply = FetchCheckPage(*m_session, pages[i], IpFamily::IPv4, extraHeaders);
        if (reply.status == 0) {
            failure = reply.failure;
            // The last page's failure is the refresh's own.
            if (IsVerboseLogging() && i + 1 < pages.size())
                ReportProgress("FindWebAddress - %s: %s", pages[i].c_str(), failure.c_str());
            continue;
        }
        if (IsVerboseLogging()) ReportProgress("FindWebAddress - HTML: %s", reply.body.c_str());
        std::vector<std::string> found = ScanForAddresses(reply.body);
        for (const std::string& address : found) {
            {
                std::lock_guard<std::mutex> lock(m_addressLock);
                m_currentAddress = address;
            }
            if (IsVerboseLogging()) ReportProgress("FindWebAddress - Address: %s", address.c_str());
        }
        // A page without an address (a captive portal, an error page) must not pass as a refresh.
        if (found.empty()) {
            failure = "no address in the reply";
            continue;
        }
        if (i > 0) ReportProgress("Address found by fallback check page %s", pages[i].c_str());
        return reply.status;
    }
    return fail(failure);
}

bool CMain::FindWebAddress6(std::string& failure, bool& answered) {
    failure = "Page Response 0";
    answered = false;
    if (!m_session) return false;
    std::vector<std::string> pages = CheckPages(m_settings.AddressCheckURL6, m_settings.AddressCheckFallbackURLs6);
    for (size_t i = 0; i < pages.size() && !m_terminate; ++i) {
        CCheckPageReply reply = FetchCheckPage(*m_session, pages[i], IpFamily::IPv6);
        answered = answered || reply.answered;
        if (reply.status == 0) {
            failure = reply.failure;
            if (IsVerboseLogging() && i + 1 < pages.size())
                ReportProgress("FindWebAddress6 - %s: %s", pages[i].c_str(), failure.c_str());
            continue;
        }
        if (IsVerboseLogging()) ReportProgress("FindWebAddress6 - HTML: %s", reply.body.c_str());
        std::string address = ScanForAddress6(reply.body);
        if (address.empty()) {
            failure = "no IPv6 address in the reply";
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(m_addressLock);
            m_currentAddress6 = address;
        }
        if (IsVerboseLogging()) ReportProgress("FindWebAddress6 - Address: %s", address.c_str());
        if (i > 0) ReportProgress("IPv6 address found by fallback check page %s", pages[i].c_str());
        return true;
    }
    return false;
}

void CMain::CheckForNewRelease() {
    if (!m_settingsRead || !IsReleaseCheckDue(m_lastReleaseCheck, ClockNow())) return;
    m_lastReleaseCheck = ClockNow();
    GetLatestVersionAndURL();
}

void CMain::GetLatestVersionAndURL() {
    if (!m_session) return;
    CUrlParts url = SplitUrl(m_settings.ReleaseNotesURL);
    CFetchResult reply;
    try {
        reply = FetchPageStart(*m_session, url.server, url.object);
    } catch (const CInternetException&) {
        return;  // the release check fails silently
    }
    if (reply.status != 200) return;
    if (IsVerboseLogging()) ReportProgress("GetLatestVersionAndURL - HTML: %s", reply.body.c_str());
    CReleaseNotes notes = ParseReleaseNotes(reply.body);
    // Both are shown in every mode, relaymarkd's standard output included.
    if (notes.version) {
        m_latestVersionText = CleanOutputText(*notes.version);
        m_latestVersionNumber = VersionNumber(*notes.version);
    }
    if (notes.url) m_downloadUrl = CleanOutputText(*notes.url);
}

bool CMain::IsNewerReleaseAvailable() const {
    // Compared component by component, so versions the 32-bit fold cannot hold still compare right.
    if (m_latestVersionText.empty()) return false;
    return CompareVersions(ProductVersionText(), m_latestVersionText) < 0;
}

void CMain::RequestRestart() {
    // A restart countdown while the program is being stopped would only get in the way.
    if (m_terminate) return;
    // What the pass learnt must survive the restart.
    if (m_passDepth > 0) CommitState();
    m_window.RunRestartCountdown();
}

void CMain::ApplyRestartRule() {
    if (m_dispatching) {
        m_restartRuleAsked = true;
        return;
    }
    int retry = 0;
    switch (m_restartRule.CountFailure(m_settings.Reboot != 0, &retry)) {
        case CRestartRule::Step::Retry:
            ReportProgress("%d Retry...Trying again", retry);
            break;
        case CRestartRule::Step::Restart:
            RequestRestart();
            break;
        case CRestartRule::Step::None:
            break;
    }
}

void CMain::DispatchUpload() {
    CPass pass(*this);
    m_lastDispatchOk = true;
    SetTrayState(TrayRunning);
    ReportProgress("Trigger acquired");
    const CSettingsRecord& s = m_settings;
    if (!s.UploadFTP && !s.UploadDynDNS && !s.UploadEmail) {
        ReportProgress("No Upload method selected - abandoning upload and waiting for trigger.");
        return;
    }
    const std::string address = AddressPair(CurrentAddress(), CurrentAddress6());
    auto pending = [&](DeliveryMethod method) {
        return MethodEnabled(s, method) && !HasDelivered(s, m_state, method, address);
    };
    bool anyPending = pending(DeliveryMethod::Ftp) || pending(DeliveryMethod::DynDns) || pending(DeliveryMethod::Email);
    if (s.UploadIfChanged && m_state.NewAddress == 0 && !anyPending) {
        ReportProgress("No Change in IP Address - abandoning upload and waiting for trigger.");
        return;
    }
    // Each method that is due is tried, whatever happened to the one before: a web host that is down must
    // not keep the name on the old address. DynDNS and e-mail are due until they carry the address; the page
    // goes up on every pass unless "Upload if Changed" is set.
    m_dispatching = true;
    m_restartRuleAsked = false;
    bool delivered = true;
    for (DeliveryMethod method : kDeliveryMethods) {
        if (!MethodEnabled(s, method)) continue;
        bool due = pending(method) || (method == DeliveryMethod::Ftp && !s.UploadIfChanged);
        if (due) delivered = Deliver(method, address) && delivered;
    }
    m_dispatching = false;
    m_lastDispatchOk = delivered;
    // However many methods failed, the pass counts once.
    if (m_restartRuleAsked) ApplyRestartRule();
    if (delivered) {
        m_restartRule.Reset();
        m_state.NewAddress = 0;
        // The program may read the settings, and may run for long: the state is written before it starts.
        CommitState();
        if (s.CallExternal && !s.External.empty()) {
            ReportProgress("Calling external process: %s", s.External.c_str());
            RunExternalProcess();
        }
    }
    ReportProgress("Waiting for trigger");
}

bool CMain::Deliver(DeliveryMethod method, const std::string& address) {
    m_failureLine.clear();
    int result = 0;
    switch (method) {
        case DeliveryMethod::Ftp:
            result = PublishFtp();
            break;
        case DeliveryMethod::DynDns:
            result = PublishDynDns();
            break;
        case DeliveryMethod::Email:
            result = PublishEmail();
            break;
    }
    if (result)
        RecordDelivery(m_settings, m_state, method, address, NowSeconds());
    else
        RecordFailure(m_state, method, m_failureLine.empty() ? "unknown error" : m_failureLine, NowSeconds());
    return result != 0;
}

void CMain::RunExternalProcess() {
    std::string error;
    std::optional<int> code = RunShellCommand(m_settings.External, error, &m_terminate);
    if (!code) {
        ReportProgress("Failed to call External Process: %s", error.empty() ? "Undefined error" : error.c_str());
        return;
    }
    ReportProgress("External Process done. Exit Code: %d", *code);
}

int CMain::PublishFtp() { return ::PublishFtp(*this); }

int CMain::PublishDynDns() { return ::PublishDynDns(*this); }

int CMain::PublishEmail() { return ::PublishEmail(*this); }
