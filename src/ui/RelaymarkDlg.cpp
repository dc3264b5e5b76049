/*
 * Runs the main window: it owns the engine, the tab pages and the tray icon, and it is what the
 * engine reports to. Reports may come from another thread, so each report copies its arguments
 * into a lambda and posts the UI work to this object's thread; only the restart countdown makes
 * the caller wait. Every way out, closing the window, the tray's Exit or a request during the
 * splash, goes through RequestExit, which asks the engine to stop; MonitorFinished then schedules
 * a farewell line, tray removal and done(kExitResult), and only after that may a close event pass.
 */
#include "RelaymarkDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "GeneralPage.h"
#include "HelpPage.h"
#include "Icons.h"
#include "ProgressListBox.h"
#include "SettingsPages.h"
#include "SplashWnd.h"
#include "StatusPage.h"
#include "UpdateSettings.h"
#include "engine/ProgressLine.h"
#include "netservices/ReleaseCheck.h"
#include "resources/StringTable.h"

namespace {

QString Caption(const CResourceId& page) {
    for (const CStringResource& entry : kPageCaptions)
        if (entry.id == page.id) return QString::fromUtf8(entry.text);
    // An id missing from kPageCaptions gives an empty caption.
    return {};
}

const int kTrayTipLimit = 127;

}  // namespace

QString TrayTipFor(TrayState state, const std::string& instanceSuffix) {
    int id = 0;
    switch (state) {
        case TrayOffline:
            id = IDS_TRAY_OFFLINE;
            break;
        case TrayRunning:
            id = IDS_TRAY_RUNNING;
            break;
        case TrayPollingError:
            id = IDS_TRAY_POLLING_ERROR;
            break;
        case TrayRemoved:
            return {};
        // Any other state, loading included, gets the loading tip.
        default:
            id = IDS_TRAY_LOADING;
            break;
    }
    QString tip = QString::fromUtf8(LoadResourceString(id).data(), qsizetype(LoadResourceString(id).size()));
    // Every %s takes the instance suffix.
    tip.replace(QStringLiteral("%s"), QString::fromStdString(instanceSuffix));
    if (tip.size() > kTrayTipLimit) {
        tip.truncate(kTrayTipLimit);
        // Cutting at 127 UTF-16 units may split a surrogate pair; its dangling high half is
        // dropped, leaving 126.
        if (tip.back().isHighSurrogate()) tip.chop(1);
    }
    return tip;
}

int TrayIconFor(TrayState state) {
    switch (state) {
        case TrayOffline:
            return IDI_OFFLINE.id;
        case TrayRunning:
            return IDI_RUNNING.id;
        case TrayPollingError:
            return IDI_POLLING_ERROR.id;
        case TrayRemoved:
            return 0;
        default:
            return IDI_LOADING.id;
    }
}

CRelaymarkDlg::CRelaymarkDlg(const std::string& sectionName, std::string settingsPath, CEngineOptions options)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      m_sectionName(sectionName),
      m_engine(std::make_unique<CMain>(*this, sectionName, std::move(settingsPath), std::move(options))) {
    setObjectName(QStringLiteral("RelaymarkDlg"));
    setWindowTitle(QStringLiteral("Relaymark"));
    setWindowIcon(Icon(IDI_APPLICATION_ICON.id));
    // The window hides to the tray and boxes open while it is hidden; neither may end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("Tabs"));
    // Every caption stays whole: the window widens to hold the tabs rather than hide some behind arrows.
    m_tabs->setUsesScrollButtons(false);
    // Created hidden and kept out of the tabs; ShowUpdatePage adds it on the first release report.
    m_update = new CUpdateSettings(this);
    m_update->hide();
    m_general = new CGeneralPage(*this);
    m_tabs->addTab(m_general, Caption(IDD_GENERAL));
    m_status = new CStatusPage;
    m_tabs->addTab(m_status, Caption(IDD_STATUS));
    m_settingsPages = {new CFTPSettings(*this), new CDynDNSSettings(*this), new CEmailSettings(*this),
                       new CLoggingSettings(*this), new CAddressSettings(*this)};
    // Must stay in the order of m_settingsPages above: page i takes the caption of id i.
    const CResourceId settingsPageIds[] = {IDD_FTP_SETTINGS, IDD_DYNDNS_SETTINGS, IDD_EMAIL_SETTINGS,
                                           IDD_LOGGING_SETTINGS, IDD_ADDRESS_SETTINGS};
    for (size_t i = 0; i < m_settingsPages.size(); ++i) m_tabs->addTab(m_settingsPages[i], Caption(settingsPageIds[i]));
    m_help = new CHelp;
    m_tabs->addTab(m_help, Caption(IDD_HELP));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    // The window takes its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    m_tray = new QSystemTrayIcon(this);
    m_trayMenu = new QMenu(this);
    for (const CStringResource& item : kTrayMenu) {
        // An entry with empty text is a separator; any entry other than Open is named and wired as
        // Exit.
        if (!*item.text) {
            m_trayMenu->addSeparator();
            continue;
        }
        QAction* action = m_trayMenu->addAction(QString::fromUtf8(item.text));
        action->setObjectName(QString::fromUtf8(item.id == ID_TRAY_OPEN.id ? ID_TRAY_OPEN.name : ID_TRAY_EXIT.name));
        if (item.id == ID_TRAY_OPEN.id)
            connect(action, &QAction::triggered, this, [this] { ShowFromTray(true); });
        else
            connect(action, &QAction::triggered, this, [this] { RequestExit(); });
    }
    m_tray->setContextMenu(m_trayMenu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A double-click only shows the window; the menu's Open also restores it from minimised.
        if (reason == QSystemTrayIcon::DoubleClick) ShowFromTray(false);
    });
}

CRelaymarkDlg::~CRelaymarkDlg() {
    // Set first, so countdowns and the close posted while the loop below serves events return at
    // once.
    m_closing = true;
    // The monitor thread may be waiting for the UI thread (a blocking call in flight): serve it until
    // the thread has finished rather than block in the join.
    if (m_initialised && !m_monitorFinished) {
        m_engine->RequestTerminate();
        while (!m_monitorFinished) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // The engine goes while every page still exists; the base class deletes the pages after this
    // body.
    m_engine.reset();
}

template <class F>
void CRelaymarkDlg::Post(F&& call) {
    // Queued even from this object's thread, so the call always runs later from the event loop, in
    // the order posted.
    QMetaObject::invokeMethod(this, std::forward<F>(call), Qt::QueuedConnection);
}

const QIcon& CRelaymarkDlg::Icon(int number) {
    auto found = m_icons.find(number);
    // Each number is painted once; later calls return the cached icon.
    if (found == m_icons.end()) found = m_icons.emplace(number, RelaymarkIcon(number)).first;
    return found->second;
}

void CRelaymarkDlg::Start(const CStartOptions& options) {
    std::unique_ptr<CSplashWnd> splash;
    if (options.splashMs > 0) {
        splash = std::make_unique<CSplashWnd>(options.splashFile);
        splash->ShowCentred();
        // The event loop runs on, so the splash paints and can be dragged; nothing of the engine yet.
        QEventLoop wait;
        QTimer::singleShot(options.splashMs, &wait, &QEventLoop::quit);
        // Holds Start for splashMs milliseconds while events are still served.
        wait.exec();
    }
    m_engine->Initialise();
    setWindowTitle(QString::fromStdString(m_engine->WindowTitle()));
    m_initialised = true;
    if (splash) {
        splash->AllowClose();
        splash->close();
    }
    show();
    // Posted, so the hide runs after show() has taken effect.
    if (options.minimized) Post([this] { HideToTray(); });
    // An exit asked for during the splash is carried out now that the engine is initialised.
    if (m_exitPending) RequestExit();
}

int CRelaymarkDlg::Run(const CStartOptions& options) {
    QEventLoop loop;
    // finished carries done's result, so Run returns the value the orderly stop passes to done.
    connect(this, &QDialog::finished, &loop, &QEventLoop::exit);
    Start(options);
    return loop.exec();
}

void CRelaymarkDlg::EnableSettingsPages() {
    for (CSettingsPage* page : m_settingsPages) page->EnableControls(!m_running);
}

bool CRelaymarkDlg::TrayHostAvailable() const {
    // A set override wins over the platform's answer.
    return m_trayHostOverride.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

void CRelaymarkDlg::HideToTray() {
    // Without a tray to come back from, the window only minimises.
    if (TrayHostAvailable())
        hide();
    else
        showMinimized();
}

void CRelaymarkDlg::ShowFromTray(bool normal) {
    if (normal)
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void CRelaymarkDlg::RequestExit() {
    // Once the monitor has finished there is nothing left to stop.
    if (m_monitorFinished) return;
    // A stop asked for (a logout, a signal) must not end in a restart 15 seconds later.
    if (m_countdown) m_countdown->reject();
    // Asked during the splash (a signal): the stop follows as soon as the engine has started.
    if (!m_initialised) {
        m_exitPending = true;
        return;
    }
    m_engine->RequestTerminate();
}

QString CRelaymarkDlg::TrayTip() const { return m_tray->toolTip(); }

void CRelaymarkDlg::closeEvent(QCloseEvent* event) {
    if (m_closed) {
        event->accept();
        return;
    }
    // Closing only asks for the stop; the window closes once OnMonitorFinished has set m_closed
    // and called done.
    event->ignore();
    RequestExit();
}

void CRelaymarkDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && TrayHostAvailable()) {
        // Minimising hides to the tray; the window comes back in its normal state.
        Post([this] {
            if (!isMinimized()) return;
            hide();
            setWindowState(windowState() & ~Qt::WindowMinimized);
        });
    }
}

// Escape must not close the window: only the orderly stop does.
void CRelaymarkDlg::reject() {}

void CRelaymarkDlg::ApplyTrayState(TrayState state) {
    // Only a loading state shows the icon; offline, running and polling error merely change an
    // icon already shown, so SetTrayState(TrayRunning) before any loading state does nothing.
    switch (state) {
        case TrayOffline:
        case TrayRunning:
        case TrayPollingError:
            // Changing an icon that is not there does nothing.
            if (!m_trayShown) return;
            break;
        case TrayRemoved:
            m_tray->hide();
            m_trayShown = false;
            m_trayState = TrayRemoved;
            m_trayIcon = 0;
            return;
        default:
            // Adding an icon that is already there changes nothing.
            if (m_trayShown) return;
            // Any state not listed above is shown as loading.
            state = TrayLoading;
            break;
    }
    m_trayState = state;
    m_trayIcon = TrayIconFor(state);
    m_tray->setIcon(Icon(m_trayIcon));
    m_tray->setToolTip(TrayTipFor(state, m_engine->InstanceSuffix()));
    if (!m_trayShown) {
        m_tray->show();
        m_trayShown = true;
    }
}

void CRelaymarkDlg::SetTrayState(TrayState state) {
    // Posted, so states apply on the UI thread in the order they were set.
    Post([this, state] { ApplyTrayState(state); });
}

void CRelaymarkDlg::SetAddressLine(const std::string& text) {
    Post([this, line = QString::fromStdString(text)] { m_general->SetAddressLine(line); });
}

void CRelaymarkDlg::SetAddressLine6(const std::string& text) {
    Post([this, line = QString::fromStdString(text)] { m_general->SetAddressLine6(line); });
}

void CRelaymarkDlg::AddProgressLine(const std::string& text) {
    // Stamped when the engine reports, not when the UI thread gets to it.
    Post([this, line = QString::fromStdString(FormatProgressLine(text))] { m_general->ProgressList().AddLine(line); });
}

void CRelaymarkDlg::ShowUpdatePage(const std::string& latestVersion, const std::string& downloadUrl) {
    // The download text is made at the call; the release notes link is read from the engine's
    // settings when the post runs, and only the first report adds the tab.
    Post([this, latest = QString::fromStdString(latestVersion), download = DownloadLinkText(downloadUrl)] {
        if (m_updateShown) return;
        m_update->SetTexts(ReleaseNotesLinkText(m_engine->SettingsCopy().ReleaseNotesURL), download, latest,
                           QString::fromStdString(ProductVersionText()));
        m_tabs->addTab(m_update, Caption(IDD_UPDATE));
        m_updateShown = true;
    });
}

void CRelaymarkDlg::ShowSettings(const CSettingsRecord& record) {
    // The record is copied into the call, so the engine may change its own meanwhile.
    Post([this, record] { m_general->ShowSettings(record); });
}

void CRelaymarkDlg::ShowStatus(const CDeliveryStatus& status) {
    Post([this, status] { m_status->Show(status); });
}

void CRelaymarkDlg::ApplyRunState(bool running) {
    Post([this, running] {
        m_general->ApplyRunState(running);
        // m_running changes before the settings pages read it.
        m_running = running;
        EnableSettingsPages();
    });
}

void CRelaymarkDlg::RunRestartCountdown() {
    if (m_closing) return;
    // On the UI thread the countdown runs directly, since a blocking queued call to its own thread
    // would wait forever; from any other thread the caller waits until it ends.
    if (QThread::currentThread() == thread()) {
        RunCountdownNow();
        return;
    }
    QMetaObject::invokeMethod(
        this, [this] { RunCountdownNow(); }, Qt::BlockingQueuedConnection);
}

void CRelaymarkDlg::RunCountdownNow() {
    if (m_closing) return;
    if (restartCountdown) {
        restartCountdown();
        return;
    }
    CRestartDlg box(restartClock);
    // Points at the box only while it runs, so RequestExit can reject it.
    m_countdown = &box;
    box.exec();
    m_countdown = nullptr;
    // The system refused: the user should know why the computer is still running.
    if (!box.RestartError().empty())
        m_engine->ReportProgress("ERR: Failed to restart the system - %s", box.RestartError().c_str());
}

void CRelaymarkDlg::MonitorFinished() {
    // Set in the caller's thread at once: the destructor's loop watches this flag.
    m_monitorFinished = true;
    Post([this] { OnMonitorFinished(); });
}

void CRelaymarkDlg::OnMonitorFinished() {
    // A destructor already running stops the close from being scheduled.
    if (m_closing) return;
    m_engine->ReportProgress("Bye bye");
    // A timer, not a sleep: the window keeps painting while it waits.
    QTimer::singleShot(kCloseDelayMs, this, [this] {
        ApplyTrayState(TrayRemoved);
        m_closed = true;
        // done emits finished, which ends the loop in Run with kExitResult.
        done(kExitResult);
    });
}
