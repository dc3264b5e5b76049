// The main window and its General page driven with the real engine against a loopback address page:
// run state, the options written at once, the refresh field's check, the address line, hiding to the
// tray, the tray states, the update page, the blocking countdown and the orderly exit.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <memory>
#include <thread>

#include "WindowFixture.h"
#include "fixtures/Ports.h"
#include "resources/StringTable.h"
#include "ui/GeneralPage.h"
#include "ui/StatusPage.h"

namespace {

// Pairs a General page check box with the store key that clicking it writes as an integer.
struct CCheckSetting {
    CResourceId control;
    const char* setting;
};

// Every option check box with its key; the storing test toggles each of these, and handles
// Autostart apart from the others.
const CCheckSetting kCheckBoxes[] = {
    {IDC_UPLOAD_IF_CHANGED, "UploadIfChanged"},
    {IDC_AUTOSTART, "Autostart"},
    {IDC_REBOOT, "Reboot"},
    {IDC_CALL_EXTERNAL, "CallExternal"},
    {IDC_UPLOAD_FTP, "UploadFTP"},
    {IDC_UPLOAD_DYNDNS, "UploadDynDNS"},
    {IDC_UPLOAD_EMAIL, "UploadEmail"},
    {IDC_IPV6, "IPv6"},
};

// The controls that must be disabled while the engine runs and enabled again once it stops; Hide
// and the progress list are left out on purpose, since both stay usable in either state.
const CResourceId kOptionControls[] = {
    IDC_AUTOSTART,     IDC_REBOOT,       IDC_BROWSE_EXTERNAL,   IDC_EXTERNAL, IDC_CALL_EXTERNAL, IDC_UPLOAD_FTP,
    IDC_UPLOAD_DYNDNS, IDC_UPLOAD_EMAIL, IDC_UPLOAD_IF_CHANGED, IDC_REFRESH,  IDC_IPV6};

using MainWindowTest = CWindowTest;

TEST_F(MainWindowTest, SevenPagesInOrderAndTheUpdatePageOnce) {
    CRelaymarkDlg& w = Open();
    QStringList captions;
    for (int i = 0; i < w.Tabs().count(); ++i) captions << w.Tabs().tabText(i);
    EXPECT_EQ(captions, (QStringList{"&General", "S&tatus", "&FTP Settings", "&DynDNS Settings", "&Email Settings",
                                     "&Logging Settings", "&Address Check", "&Help"}));
    EXPECT_EQ(w.Tabs().widget(0)->objectName(), QLatin1String(IDD_GENERAL.name));
    EXPECT_EQ(w.Tabs().widget(1)->objectName(), QLatin1String(IDD_STATUS.name));

    // ShowUpdatePage is called three times from a thread other than the UI thread, yet only one
    // extra tab may appear, so the calls must reach the UI thread and repeats must be ignored.
    std::thread monitor([&] {
        for (int pass = 0; pass < 3; ++pass) w.ShowUpdatePage("9.0.0.0", "http://127.0.0.1/relaymark.tar.gz");
    });
    monitor.join();
    // Eight captions, so the update page is expected at index 8, with nine tabs in all.
    const int pages = static_cast<int>(captions.size());
    ASSERT_TRUE(WaitUntil([&] { return w.Tabs().count() == pages + 1; }));
    // A short extra wait lets any later queued call land, so a second update tab would be caught
    // by the next check.
    QTest::qWait(50);
    EXPECT_EQ(w.Tabs().count(), pages + 1);
    EXPECT_EQ(w.Tabs().tabText(pages), QStringLiteral("&Update Available"));
    // Every caption whole, none behind scroll arrows.
    QTabBar* bar = w.Tabs().tabBar();
    // Lets the tab bar finish its layout before the tab rectangles are measured against its width.
    QTest::qWait(50);
    for (int i = 0; i < bar->count(); ++i)
        EXPECT_LE(bar->tabRect(i).right(), bar->width()) << bar->tabText(i).toStdString();
}

// The Status page follows the passes: the address, and each method's state in the words --status uses.
TEST_F(MainWindowTest, StatusPageFollowsThePasses) {
    CHttpServer dyndns;
    dyndns.Route("/nic/update", CHttpReply::Text(200, "good 203.0.113.7"));
    // Autostart makes the engine run as soon as the window opens, so the passes begin without a
    // click.
    Store().WriteInt("Autostart", 1);
    Store().WriteInt("Refresh", 0);
    Store().WriteInt("UploadDynDNS", 1);
    Store().WriteText("DynDNSServer", dyndns.Url());
    Store().WriteText("DynDNSHost", "home.example.org");
    Store().WriteInt("UploadEmail", 1);
    // Points the mail server at a loopback port with nothing listening, so every send fails to
    // connect and the method stays pending.
    Store().WriteText("EmailServer", "127.0.0.1:" + std::to_string(UnusedLoopbackPort()));
    Store().WriteText("EmailSender", "box@example.org");
    Store().WriteText("EmailTo", "me@example.org");
    CEngineOptions options;
    // A 50 ms tick keeps the passes quick enough for the waits below.
    options.tick = std::chrono::milliseconds(50);
    CRelaymarkDlg& w = Open("Settings", options);
    w.Tabs().setCurrentWidget(&w.StatusPage());
    QLabel& address = Control<QLabel>(IDC_STATUS_ADDRESS);
    QLabel& dyn = Control<QLabel>(IDC_STATUS_DYNDNS);
    QLabel& mail = Control<QLabel>(IDC_STATUS_EMAIL);
    ASSERT_TRUE(WaitUntil([&] { return dyn.text().startsWith(QStringLiteral("delivered 203.0.113.7 at ")); }))
        << dyn.text().toStdString();
    EXPECT_TRUE(address.text().startsWith(QStringLiteral("Current Web address: 203.0.113.7 (found at ")))
        << address.text().toStdString();
    // FTP upload is never enabled here, so its status reads "off".
    EXPECT_EQ(Control<QLabel>(IDC_STATUS_FTP).text(), QStringLiteral("off"));
    ASSERT_TRUE(WaitUntil([&] { return mail.text().contains(QStringLiteral("Failed Server Connect")); }))
        << mail.text().toStdString();
    // A failed send still reads as pending, carrying the error text after the time it began.
    EXPECT_TRUE(mail.text().startsWith(QStringLiteral("pending since "))) << mail.text().toStdString();
    // The tip keeps its text.
    EXPECT_TRUE(WaitUntil([&] { return !w.TrayTip().isEmpty(); }));
}

// Each store section drives the title and the tray tip: the plain section gives no suffix, and
// "Settings.home" adds " - home" to the title and "(home)" to the tip.
TEST_F(MainWindowTest, InstanceNamesTheTitleAndTheTips) {
    const struct {
        const char* section;
        const char* title;
        const char* tip;
    } cases[] = {
        {"Settings", "Relaymark - v" RELAYMARK_VERSION, "Relaymark - Offline"},
        {"Settings.home", "Relaymark - v" RELAYMARK_VERSION " - home", "Relaymark (home) - Offline"},
    };
    for (const auto& c : cases) {
        CRelaymarkDlg& w = Open(c.section);
        EXPECT_EQ(w.windowTitle().toStdString(), c.title);
        EXPECT_TRUE(w.TrayIconShown());
        EXPECT_EQ(w.TrayIconNumber(), IDI_OFFLINE.id);
        EXPECT_EQ(w.TrayTip().toStdString(), c.tip);
        // Destroys the dialog so that the next case opens a fresh one on its own section.
        window.reset();
    }
}

// Each step is applied in order: Loading right after Running leaves the shown icon as it is, a
// change after removal is ignored, and Loading then brings the icon back with its own icon and
// tip.
TEST_F(MainWindowTest, TrayFollowsTheStatesAddsOnceAndIsRemoved) {
    CRelaymarkDlg& w = Open("Settings.home");
    const struct {
        TrayState state;
        bool shown;
        int icon;
        const char* tip;
    } steps[] = {
        {TrayRunning, true, IDI_RUNNING.id, "Relaymark (home) - Running"},
        {TrayLoading, true, IDI_RUNNING.id, "Relaymark (home) - Running"},  // already shown: no change
        {TrayPollingError, true, IDI_POLLING_ERROR.id, "Relaymark (home) - Polling Error!"},
        {TrayOffline, true, IDI_OFFLINE.id, "Relaymark (home) - Offline"},
        {TrayRemoved, false, 0, ""},
        {TrayRunning, false, 0, ""},  // a change to a removed icon does nothing
        {TrayLoading, true, IDI_LOADING.id, "Loading Relaymark (home)..."},
    };
    for (const auto& step : steps) {
        // The state is set from another thread and joined, and the short wait gives the queued
        // change time to reach the tray on the UI thread.
        std::thread monitor([&] { w.SetTrayState(step.state); });
        monitor.join();
        QTest::qWait(20);
        EXPECT_EQ(w.TrayIconShown(), step.shown) << step.state;
        if (step.shown) {
            EXPECT_EQ(w.TrayIconNumber(), step.icon) << step.state;
            EXPECT_EQ(w.TrayTip().toStdString(), step.tip) << step.state;
        }
    }
    QMenu* menu = w.Tray().contextMenu();
    ASSERT_NE(menu, nullptr);
    QStringList items;
    // Separators are written as "-" so that the whole menu can be compared as one list.
    for (QAction* action : menu->actions()) items << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(items, (QStringList{"Open Relaymark...", "-", "&Exit"}));
}

TEST_F(MainWindowTest, StartDisablesTheOptionsAndStopEnablesThem) {
    CRelaymarkDlg& w = Open();
    QPushButton& start = Control<QPushButton>(IDC_START);
    QPushButton& browse = Control<QPushButton>(IDC_BROWSE_EXTERNAL);
    EXPECT_EQ(start.text(), QStringLiteral("&Start"));
    // Browse follows the CallExternal box while stopped, and that box starts clear.
    EXPECT_FALSE(browse.isEnabled()) << "CallExternal is clear";

    // The first pass clicks Start and expects the running state; the second clicks the same
    // button, now labelled Stop, and expects the stopped state.
    for (bool running : {true, false}) {
        start.click();
        ASSERT_TRUE(WaitUntil([&] { return start.text() == (running ? "&Stop" : "&Start"); }));
        // Every option control is enabled exactly when the engine is stopped.
        for (const CResourceId& id : kOptionControls) EXPECT_EQ(Control<QWidget>(id).isEnabled(), !running) << id.name;
        EXPECT_TRUE(Control<QPushButton>(IDC_HIDE).isEnabled());
        EXPECT_TRUE(w.GeneralPage().ProgressList().isEnabled());
        EXPECT_EQ(w.Running(), running);
        EXPECT_EQ(w.Engine().Running(), running);
        ASSERT_TRUE(WaitUntil([&] { return w.CurrentTrayState() == (running ? TrayRunning : TrayOffline); }));
    }
    // Stopping enables Browse even though CallExternal is still clear; only the next toggle of
    // that box brings back the link between the two.
    EXPECT_TRUE(browse.isEnabled()) << "after Stop, whatever CallExternal holds";
    QCheckBox& callExternal = Control<QCheckBox>(IDC_CALL_EXTERNAL);
    callExternal.click();
    EXPECT_TRUE(browse.isEnabled());
    callExternal.click();
    EXPECT_FALSE(browse.isEnabled());
}

TEST_F(MainWindowTest, EachOptionIsStoredAtOnceAndStartUsesTheStore) {
    CRelaymarkDlg& w = Open();
    // Each box is clicked three times, giving 1, then 0, then 1 again, so every option ends set,
    // which the engine's record confirms after Start.
    for (const CCheckSetting& c : kCheckBoxes) {
        if (c.control.id == IDC_AUTOSTART.id) continue;  // checked below through the engine
        QCheckBox& box = Control<QCheckBox>(c.control);
        box.click();
        EXPECT_EQ(Store().ReadInt(c.setting, -1), 1) << c.setting;
        box.click();
        EXPECT_EQ(Store().ReadInt(c.setting, -1), 0) << c.setting;
        box.click();
    }
    QCheckBox& autostart = Control<QCheckBox>(IDC_AUTOSTART);
    // Autostart is clicked only once, going from clear to set without starting anything.
    autostart.click();
    EXPECT_EQ(Store().ReadInt("Autostart", -1), 1);

    QLineEdit& refresh = Control<QLineEdit>(IDC_REFRESH);
    refresh.selectAll();
    // Typing "4x2" over the selection leaves "42", since the letter is refused, and the store
    // takes 42 at once with no separate save.
    QTest::keyClicks(&refresh, "4x2");  // the letter is refused
    EXPECT_EQ(refresh.text(), QStringLiteral("42"));
    EXPECT_EQ(Store().ReadInt("Refresh", -1), 42);

    // Written by hand (or relaymarkd --set) while stopped: Start reloads the store.
    Store().WriteInt("UploadEmail", 0);
    // The store was changed behind the page's back, so Start must reread it; the UploadEmail box
    // turning clear shows that the page was refreshed too.
    Control<QPushButton>(IDC_START).click();
    ASSERT_TRUE(WaitUntil([&] { return w.Running() && !Control<QCheckBox>(IDC_UPLOAD_EMAIL).isChecked(); }));
    const CSettingsRecord& used = w.Engine().Settings();
    EXPECT_EQ(used.UploadIfChanged, 1);
    EXPECT_EQ(used.Autostart, 1);
    EXPECT_EQ(used.Reboot, 1);
    EXPECT_EQ(used.CallExternal, 1);
    EXPECT_EQ(used.UploadFTP, 1);
    EXPECT_EQ(used.UploadDynDNS, 1);
    EXPECT_EQ(used.UploadEmail, 0);
    // Refresh is unsigned in the record, hence 42u.
    EXPECT_EQ(used.Refresh, 42u);
}

TEST_F(MainWindowTest, EmptyRefreshFieldIsRefusedOnceAndTheOldPeriodKept) {
    CRelaymarkDlg& w = Open();
    QLineEdit& refresh = Control<QLineEdit>(IDC_REFRESH);
    refresh.selectAll();
    // Deleting the only text leaves the field empty, which must raise exactly one message box and
    // no more.
    QTest::keyClick(&refresh, Qt::Key_Backspace);

    QList<QMessageBox*> boxes = w.findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.front()->text(), QString::fromUtf8(kPositiveIntegerMessage));
    // The period held before the edit, 300, stays both in the store and in the engine's settings.
    EXPECT_EQ(Store().ReadInt("Refresh", -1), 300);
    EXPECT_EQ(w.Engine().Settings().Refresh, 300u);
    boxes.front()->accept();
    // Accepting the box closes it, and the wait covers its removal from the child list.
    ASSERT_TRUE(WaitUntil([&] { return w.findChildren<QMessageBox*>().isEmpty(); }));

    // Typing a valid period afterwards is stored at once and raises no further box.
    QTest::keyClicks(&refresh, "75");
    EXPECT_EQ(Store().ReadInt("Refresh", -1), 75);
    EXPECT_TRUE(w.findChildren<QMessageBox*>().isEmpty());
}

TEST_F(MainWindowTest, ChoosingTheExternalProgramStoresItsFullPath) {
    CRelaymarkDlg& w = Open();
    QLineEdit& external = Control<QLineEdit>(IDC_EXTERNAL);
    QCheckBox& callExternal = Control<QCheckBox>(IDC_CALL_EXTERNAL);
    // The path field is read-only, so the only way to set it is the Browse chooser.
    callExternal.click();
    EXPECT_TRUE(external.isReadOnly());

    // The chooser is replaced with one that returns an empty string, which stands for a cancelled
    // choice; the "unset" default proves nothing was written.
    w.GeneralPage().chooseExternalProgram = [](QWidget*) { return QString(); };  // cancelled
    Control<QPushButton>(IDC_BROWSE_EXTERNAL).click();
    EXPECT_EQ(Store().ReadText("External", "unset"), "unset");

    // Clearing CallExternal disables Browse, so the button is enabled by hand to show that the
    // choice does not depend on the box.
    callExternal.click();  // the box does not matter to the choice
    w.GeneralPage().chooseExternalProgram = [](QWidget*) { return QStringLiteral("bin/announce"); };
    Control<QPushButton>(IDC_BROWSE_EXTERNAL).setEnabled(true);
    Control<QPushButton>(IDC_BROWSE_EXTERNAL).click();
    // The relative name the chooser returns is made absolute against the working directory, and
    // that full path goes both to the store and to the field.
    const std::string expected = settings.WorkDir() + "/bin/announce";
    EXPECT_EQ(Store().ReadText("External", ""), expected);
    EXPECT_EQ(external.text().toStdString(), expected);
    // Choosing a program leaves CallExternal as it was, and the stored value agrees.
    EXPECT_FALSE(callExternal.isChecked());
    EXPECT_EQ(Store().ReadInt("CallExternal", -1), 0);
}

TEST_F(MainWindowTest, RefreshShowsTheAddressLine) {
    const struct {
        const char* how;
        bool autostart;
    } cases[] = {{"Auto Start", true}, {"the Start button", false}};
    for (const auto& c : cases) {
        // Autostart decides whether the engine starts when the window opens or only when Start is
        // clicked; either way the address line must appear.
        Store().WriteInt("Autostart", c.autostart ? 1 : 0);
        Store().WriteInt("Refresh", 0);
        CEngineOptions options;
        options.tick = std::chrono::milliseconds(50);
        CRelaymarkDlg& w = Open("Settings", options);
        if (!c.autostart) Control<QPushButton>(IDC_START).click();
        QLabel& address = Control<QLabel>(IDC_ADDRESS);
        ASSERT_TRUE(WaitUntil([&] { return address.text() == "Current Web address: 203.0.113.7"; })) << c.how;
        EXPECT_EQ(Control<QPushButton>(IDC_START).text(), QStringLiteral("&Stop")) << c.how;
        EXPECT_FALSE(Control<QCheckBox>(IDC_AUTOSTART).isEnabled()) << c.how;
        // The Autostart box keeps the stored value but is disabled in both cases, because the
        // engine is running.
        EXPECT_EQ(Control<QCheckBox>(IDC_AUTOSTART).isChecked(), c.autostart) << c.how;
        EXPECT_TRUE(WaitUntil([&] { return w.CurrentTrayState() == TrayRunning; })) << c.how;
        EXPECT_TRUE(WaitUntil([&] { return Store().ReadText("LastAddress", "") == "203.0.113.7"; })) << c.how;
        // The fixture's logged lines must include the start-up line whichever way the engine was
        // started.
        EXPECT_TRUE(Lines().contains(QStringLiteral("Starting Relaymark"))) << c.how;
        window.reset();
    }
}

// With IPv6 on, its address shows under the IPv4 one, whole.
TEST_F(MainWindowTest, RefreshShowsTheIPv6AddressUnderTheIPv4One) {
    // Without an IPv6 loopback address there is nowhere to serve the IPv6 page, so the test is
    // skipped.
    if (!server.HasIPv6()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1): no IPv6 address to show";
    CHttpServer page6;
    // A long IPv6 address is served so that the width checks below test the widest line the label
    // has to hold.
    page6.Route("/", CHttpReply::Text(200, "2001:db8:ffff:ffff:ffff:ffff:ffff:fff0"));
    Store().WriteInt("Autostart", 1);
    Store().WriteInt("IPv6", 1);
    // The trailing "/" matches the route the page serves.
    Store().WriteText("AddressCheckURL6", page6.Url6() + "/");
    Open();
    QLabel& address = Control<QLabel>(IDC_ADDRESS);
    QLabel& address6 = Control<QLabel>(IDC_ADDRESS6);
    const QString expected = QStringLiteral("Current IPv6 address: 2001:db8:ffff:ffff:ffff:ffff:ffff:fff0");
    ASSERT_TRUE(WaitUntil([&] { return address6.text() == expected; })) << address6.text().toStdString();
    EXPECT_EQ(address.text(), QStringLiteral("Current Web address: 203.0.113.7"));
    EXPECT_TRUE(Control<QCheckBox>(IDC_IPV6).isChecked());
    EXPECT_EQ(Control<QCheckBox>(IDC_IPV6).text().remove(QLatin1Char('&')), QStringLiteral("IPv6"));
    // The IPv6 line starts at or below the bottom edge of the IPv4 line, so the two never overlap.
    EXPECT_GE(address6.y(), address.y() + address.height());
    // The longest address fits its line, and the line its group.
    EXPECT_GE(address6.width(), address6.fontMetrics().horizontalAdvance(expected));
    EXPECT_TRUE(address6.parentWidget()->rect().contains(address6.geometry()));
    EXPECT_TRUE(
        WaitUntil([&] { return Store().ReadText("LastAddress6", "") == "2001:db8:ffff:ffff:ffff:ffff:ffff:fff0"; }));
    // The Status page names both.
    QLabel& status6 = Control<QLabel>(IDC_STATUS_ADDRESS6);
    EXPECT_TRUE(WaitUntil([&] { return status6.text() == expected; })) << status6.text().toStdString();
    EXPECT_GE(status6.width(), status6.fontMetrics().horizontalAdvance(expected));
}

// Three ways of hiding are tried: the Hide button, minimising the window, and starting with the
// minimized option, where no action is needed at all.
TEST_F(MainWindowTest, HidesToTheTrayAndComesBack) {
    const struct {
        const char* how;
        std::function<void(CRelaymarkDlg&)> hide;
        bool minimizedStart;
    } cases[] = {
        {"Hide button", [this](CRelaymarkDlg&) { Control<QPushButton>(IDC_HIDE).click(); }, false},
        {"minimise", [](CRelaymarkDlg& w) { w.setWindowState(Qt::WindowMinimized); }, false},
        {"--minimized", [](CRelaymarkDlg&) {}, true},
    };
    for (const auto& c : cases) {
        CStartOptions start;
        start.minimized = c.minimizedStart;
        CRelaymarkDlg& w = Open("Settings", {}, start);
        c.hide(w);
        ASSERT_TRUE(WaitUntil([&] { return w.isHidden(); })) << c.how;
        EXPECT_TRUE(w.TrayIconShown()) << c.how;
        // Emitting a double-click on the tray icon must bring the window back both visible and no
        // longer minimised.
        emit w.Tray().activated(QSystemTrayIcon::DoubleClick);
        EXPECT_TRUE(w.isVisible()) << c.how;
        EXPECT_FALSE(w.isMinimized()) << c.how;
        window.reset();
    }
}

TEST_F(MainWindowTest, WithoutATrayHidingMinimisesInstead) {
    CRelaymarkDlg& w = Open();
    // With no tray host, hiding would leave nothing to restore the window from, so Hide minimises
    // instead.
    w.SetTrayHostAvailable(false);
    Control<QPushButton>(IDC_HIDE).click();
    QTest::qWait(20);
    EXPECT_FALSE(w.isHidden());
    EXPECT_TRUE(w.isMinimized());
}

TEST_F(MainWindowTest, RestartCountdownBlocksTheMonitorThreadAndRunsOnTheUiThread) {
    CRelaymarkDlg& w = Open();
    std::atomic<bool> countdownDone{false};
    std::atomic<bool> callerReturned{false};
    bool ranOnUiThread = false;
    // The countdown is replaced with one that records its thread and takes 50 ms while still
    // processing events.
    w.restartCountdown = [&] {
        ranOnUiThread = QThread::currentThread() == w.thread();
        // The caller has not yet returned while the countdown runs, which proves that
        // RunRestartCountdown blocks its thread.
        EXPECT_FALSE(callerReturned);
        QTest::qWait(50);
        countdownDone = true;
    };
    std::thread monitor([&] {
        w.RunRestartCountdown();
        EXPECT_TRUE(countdownDone);
        callerReturned = true;
    });
    // The UI thread keeps processing events while it waits; joining first would leave no thread
    // free to run the countdown, and the test would hang.
    ASSERT_TRUE(WaitUntil([&] { return callerReturned.load(); }));
    monitor.join();
    EXPECT_TRUE(ranOnUiThread);
}

TEST_F(MainWindowTest, ExitClosesOnlyAfterTheMonitorHasFinished) {
    const struct {
        const char* how;
        std::function<void(CRelaymarkDlg&)> exit;
    } cases[] = {
        {"close box", [](CRelaymarkDlg& w) { w.close(); }},
        {"tray Exit", [](CRelaymarkDlg& w) { w.findChild<QAction*>(ID_TRAY_EXIT.name)->trigger(); }},
    };
    for (const auto& c : cases) {
        CRelaymarkDlg& w = Open("Settings.home");
        // Records the dialog's finished signal and the result code it carries.
        QSignalSpy finished(&w, &QDialog::finished);
        c.exit(w);
        // Asking to exit does not close the window at once; it stays open until the monitor has
        // finished.
        EXPECT_TRUE(w.isVisible()) << c.how;
        ASSERT_TRUE(WaitUntil([&] { return Lines().contains(QStringLiteral("Bye bye")); })) << c.how;
        EXPECT_TRUE(w.isVisible()) << c.how << ": the window waits before it closes";
        EXPECT_TRUE(w.TrayIconShown()) << c.how;
        // Shutting down may take several seconds, so this wait is allowed up to 10000 ms.
        ASSERT_TRUE(WaitUntil([&] { return finished.count() == 1; }, 10000)) << c.how;
        // The finished signal and result() must both carry 1022, whichever way the exit was
        // requested.
        EXPECT_EQ(finished.front().front().toInt(), 1022) << c.how;
        EXPECT_EQ(w.result(), 1022) << c.how;
        EXPECT_FALSE(w.isVisible()) << c.how;
        EXPECT_FALSE(w.TrayIconShown()) << c.how;
        QStringList lines = Lines();
        // The log must show the terminate signal, then "Terminating", then "Bye bye", in that
        // order.
        qsizetype signal = lines.indexOf(QStringLiteral("Signal Terminate"));
        qsizetype terminating = lines.indexOf(QStringLiteral("Terminating"));
        qsizetype bye = lines.indexOf(QStringLiteral("Bye bye"));
        EXPECT_TRUE(signal >= 0 && signal < terminating && terminating < bye) << lines.join('|').toStdString();
        window.reset();
    }
}

}  // namespace
