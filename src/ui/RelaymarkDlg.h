// CRelaymarkDlg: the main window. Six tabbed pages, the notification-area icon with its menu, hiding to
// the tray, and one way out: the engine's orderly stop. It is the engine's window: every call is queued
// to the UI thread in the order made, and the restart countdown blocks its caller until it closes.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PageHost.h"
#include "RestartDlg.h"
#include "engine/Main.h"
#include "engine/MainWindow.h"
#include "resources/Resource.h"

class CGeneralPage;
class CHelp;
class CSettingsPage;
class CStatusPage;
class CUpdateSettings;
class QMenu;
class QSystemTrayIcon;
class QTabWidget;

struct CStartOptions {
    bool minimized = false;  // open hidden in the notification area
    QString splashFile;      // the bitmap; missing or unreadable shows nothing, the wait still happens
    int splashMs = 3800;     // 0: no splash and no wait
};

// The tip for a tray state with the instance suffix, cut to 127 characters; empty for TrayRemoved.
QString TrayTipFor(TrayState state, const std::string& instanceSuffix);
// The icon number for a tray state; 0 for TrayRemoved.
int TrayIconFor(TrayState state);

class CRelaymarkDlg : public QDialog, public IMainWindow, public IPageHost {
    Q_OBJECT
public:
    static constexpr int kExitResult = 1022;
    static constexpr int kCloseDelayMs = 2000;

    explicit CRelaymarkDlg(const std::string& sectionName, std::string settingsPath = CSettingsFile::DefaultPath(),
                           CEngineOptions options = {});
    ~CRelaymarkDlg() override;

    // The splash and its wait, the General page's initialisation (which starts the engine), then the
    // window is shown, or hidden at once when minimized.
    void Start(const CStartOptions& options);
    // Start, then runs until the monitor has finished and the window has closed: kExitResult.
    int Run(const CStartOptions& options);

    CMain& Engine() { return *m_engine; }
    const std::string& SectionName() const { return m_sectionName; }
    CGeneralPage& GeneralPage() { return *m_general; }
    CStatusPage& StatusPage() { return *m_status; }
    // FTP, DynDNS, Email, Logging.
    const std::vector<CSettingsPage*>& SettingsPages() const { return m_settingsPages; }
    CHelp& HelpPage() { return *m_help; }
    CUpdateSettings& UpdatePage() { return *m_update; }
    QTabWidget& Tabs() { return *m_tabs; }

    // The running flag the pages read; ApplyRunState keeps it in step with the engine.
    bool Running() const override { return m_running; }
    void EnableSettingsPages();

    // IPageHost
    CSettingsStore& Store() override { return m_engine->Store(); }
    void ToggleRunning() override { m_engine->ToggleRunning(); }
    void HideToTray() override;
    void ShowFromTray(bool normal);
    // The close box, the tray menu's Exit and the stop signals: the orderly stop, which also cancels a
    // countdown in progress. The window closes once it is done.
    void RequestExit();

    TrayState CurrentTrayState() const { return m_trayState; }
    bool TrayIconShown() const { return m_trayShown; }
    int TrayIconNumber() const { return m_trayIcon; }
    QString TrayTip() const;
    QSystemTrayIcon& Tray() { return *m_tray; }
    // Hiding needs a tray to come back from; without one the window is minimised instead.
    bool TrayHostAvailable() const;
    void SetTrayHostAvailable(std::optional<bool> available) { m_trayHostOverride = available; }

    // Runs instead of the countdown box when set (tests).
    std::function<void()> restartCountdown;
    // The countdown box's clock (tests).
    CTickSource restartClock = SystemTickCount;

    // IMainWindow
    void SetTrayState(TrayState state) override;
    void SetAddressLine(const std::string& text) override;
    void SetAddressLine6(const std::string& text) override;
    void AddProgressLine(const std::string& text) override;
    void ShowUpdatePage(const std::string& latestVersion, const std::string& downloadUrl) override;
    void ShowSettings(const CSettingsRecord& record) override;
    void ShowStatus(const CDeliveryStatus& status) override;
    void ApplyRunState(bool running) override;
    void RunRestartCountdown() override;
    void MonitorFinished() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void reject() override;

private:
    template <class F>
    void Post(F&& call);
    void ApplyTrayState(TrayState state);
    void RunCountdownNow();
    void OnMonitorFinished();
    const QIcon& Icon(int number);

    std::string m_sectionName;
    std::unique_ptr<CMain> m_engine;
    QTabWidget* m_tabs = nullptr;
    CGeneralPage* m_general = nullptr;
    CStatusPage* m_status = nullptr;
    std::vector<CSettingsPage*> m_settingsPages;  // FTP, DynDNS, Email, Logging, Address Check
    CHelp* m_help = nullptr;
    // Made with the window, added as the last tab once a newer release has been found.
    CUpdateSettings* m_update = nullptr;
    bool m_updateShown = false;
    bool m_running = false;

    QSystemTrayIcon* m_tray = nullptr;
    QMenu* m_trayMenu = nullptr;
    TrayState m_trayState = TrayRemoved;
    bool m_trayShown = false;
    int m_trayIcon = 0;
    std::optional<bool> m_trayHostOverride;
    std::map<int, QIcon> m_icons;

    CRestartDlg* m_countdown = nullptr;  // while the countdown box is open
    bool m_initialised = false;
    bool m_exitPending = false;
    bool m_closed = false;
    std::atomic<bool> m_monitorFinished{false};
    // Set while the window is destroyed: blocking calls from the monitor thread return at once.
    std::atomic<bool> m_closing{false};
};
