// The FTP, DynDNS, Email, Logging and Address Check pages in the real window: every control writes its
// setting the moment it changes (passwords only scrambled), the port check, the template choice, the
// Anonymous and Logging rules, and the inputs greyed while monitoring runs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <string>
#include <vector>

#include "WindowFixture.h"
#include "resources/StringTable.h"
#include "settings/Scrambler.h"
#include "ui/SettingsPages.h"

namespace {

// What a user does to a control, and what the store must hold right after it.
struct CEdit {
    // Do casts the control found under this id according to the action. A Click row must name a
    // button, a Choose row a combo box, and a Type row a line edit.
    CResourceId control;
    // Every action goes through the widget itself, so the page's own change handlers, not direct
    // setters, are what write the store.
    enum Action { Type, Click, Choose } action;
    const char* typed;  // replaces the field's text, key by key; for Choose the value of the item picked
    // ExpectStored dereferences FindSetting's result for this key, so the name must be one that
    // FindSetting knows.
    const char* setting;
    const char* stored;  // integers as text; for a password the plain text it must unscramble to
};

// Adds to the window fixture the helpers the tables rely on: finding a tab by its object name,
// acting on a control the way a user would, checking the store after each act, and switching
// monitoring through the Start button.
class SettingsPagesTest : public CWindowTest {
protected:
    // Tabs are matched by object name against the page id's name. The matching tab is made
    // current, and the page is then expected to report itself initialised.
    CSettingsPage& OpenTab(const CResourceId& page) {
        for (int i = 0; i < window->Tabs().count(); ++i) {
            if (window->Tabs().widget(i)->objectName() == QLatin1String(page.name)) {
                window->Tabs().setCurrentIndex(i);
                auto* settingsPage = static_cast<CSettingsPage*>(window->Tabs().widget(i));
                // Pages are set up when first shown, which is why the later test opens some tabs
                // only after monitoring has started.
                EXPECT_TRUE(settingsPage->Initialised()) << page.name;
                return *settingsPage;
            }
        }
        // When no tab matches, the failure is recorded and the first settings page is returned, so
        // callers still receive a reference.
        ADD_FAILURE() << page.name;
        return *window->SettingsPages().front();
    }

    void Do(const CEdit& edit) {
        if (edit.action == CEdit::Click) {
            Control<QAbstractButton>(edit.control).click();
            return;
        }
        // Choose entries give the stored value, such as sftp, not the visible text. The match is
        // against item data.
        if (edit.action == CEdit::Choose) {
            // With the arrow keys, as a user walks the closed list.
            QComboBox& box = Control<QComboBox>(edit.control);
            int target = box.findData(QString::fromUtf8(edit.typed));
            ASSERT_GE(target, 0) << edit.typed;
            // One key press per step towards the target, so each item in between becomes current
            // on the way; only the final value is checked.
            while (box.currentIndex() != target)
                QTest::keyClick(&box, box.currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
            return;
        }
        QLineEdit& field = Control<QLineEdit>(edit.control);
        // Selecting all first makes the first keystroke replace the old text. For an empty entry,
        // one Backspace deletes the selection, because keyClicks with an empty string sends no key
        // at all.
        field.selectAll();
        if (*edit.typed)
            QTest::keyClicks(&field, edit.typed);
        else
            QTest::keyClick(&field, Qt::Key_Backspace);
    }

    // The check depends on the setting's declared type: scrambled text must unscramble to the
    // plain value, integers are compared as decimal text, and everything else as raw text.
    void ExpectStored(const CEdit& edit) {
        const SettingDef& def = *FindSetting(edit.setting);
        if (def.type == SettingType::Scrambled) {
            std::string raw = Store().ReadText(edit.setting, "");
            EXPECT_EQ(UnscramblePassword(raw), edit.stored) << edit.setting;
            // With an empty plain value, find returns 0 rather than npos, so password rows must
            // carry non-empty text.
            EXPECT_EQ(raw.find(edit.stored), std::string::npos) << edit.setting << " is stored in the clear";
        } else if (def.IsInteger()) {
            // The -99 default keeps a missing key from passing for a stored integer, while still
            // letting a real 0 match "0".
            EXPECT_EQ(std::to_string(Store().ReadInt(edit.setting, -99)), edit.stored) << edit.setting;
        } else {
            // The <unset> default separates a missing key from a key stored as empty text, so rows
            // expecting "" require the key to exist.
            EXPECT_EQ(Store().ReadText(edit.setting, "<unset>"), edit.stored) << edit.setting;
        }
    }

    // Rows run in order, and each sees the state the earlier rows left, which lets a table click
    // the same checkbox twice and expect 0 and then 1.
    void RunTable(const CResourceId& page, const std::vector<CEdit>& edits) {
        OpenTab(page);
        for (const CEdit& edit : edits) {
            Do(edit);
            ExpectStored(edit);
        }
        // No message box may remain open, which means no value in the table was refused.
        EXPECT_TRUE(window->findChildren<QMessageBox*>().isEmpty());
    }

    // Clicks once and waits until both the engine flag and the button caption match. Called with
    // the state already in force, the click flips it the other way and the wait times out.
    void StartOrStop(bool running) {
        Control<QPushButton>(IDC_START).click();
        ASSERT_TRUE(WaitUntil([&] {
            return window->Running() == running &&
                   Control<QPushButton>(IDC_START).text() == (running ? "&Stop" : "&Start");
        }));
    }
};

TEST_F(SettingsPagesTest, FtpPageWritesEachValueAtOnce) {
    CRelaymarkDlg& w = Open();
    // PASV starts ticked, so its first click stores 0 and its second stores 1. The site is emptied
    // last, to show that empty text is stored as an empty value.
    RunTable(IDD_FTP_SETTINGS,
             {
                 {IDC_FTP_SITE, CEdit::Type, "ftp.example.org", "FTPSite", "ftp.example.org"},
                 {IDC_FTP_PASV, CEdit::Click, "", "PASV", "0"},
                 {IDC_FTP_PORT, CEdit::Type, "2121", "Port", "2121"},
                 {IDC_FTP_USER, CEdit::Type, "me", "User", "me"},
                 {IDC_FTP_PASSWORD, CEdit::Type, "s3cr=t #1", "Password", "s3cr=t #1"},
                 {IDC_FTP_UPLOAD, CEdit::Type, "www", "Upload", "www"},
                 {IDC_FTP_PASV, CEdit::Click, "", "PASV", "1"},
                 {IDC_FTP_SECURITY, CEdit::Choose, "sftp", "FTPSecurity", "sftp"},
                 {IDC_FTP_KEY_FILE, CEdit::Type, "/home/me/.ssh/id_ed25519", "FTPKeyFile", "/home/me/.ssh/id_ed25519"},
                 {IDC_FTP_SECURITY, CEdit::Choose, "explicit", "FTPSecurity", "explicit"},
                 {IDC_FTP_KEY_FILE, CEdit::Type, "", "FTPKeyFile", ""},
                 {IDC_FTP_SITE, CEdit::Type, "", "FTPSite", ""},
             });
    // The template field takes no typing; only the browse button below sets it.
    EXPECT_TRUE(Control<QLineEdit>(IDC_FTP_TEMPLATE).isReadOnly());
    EXPECT_EQ(Control<QLineEdit>(IDC_FTP_PASSWORD).echoMode(), QLineEdit::Password);

    // The template only through "...": a cancelled choice changes nothing, a chosen one is stored whole.
    auto& ftp = static_cast<CFTPSettings&>(*w.SettingsPages()[0]);
    // An empty choice leaves Template unwritten, so the read falls back to <unset>.
    ftp.chooseTemplate = [](QWidget*) { return QString(); };
    Control<QPushButton>(IDC_FTP_BROWSE_TEMPLATE).click();
    EXPECT_EQ(Store().ReadText("Template", "<unset>"), "<unset>");
    // A relative choice is joined to the work directory: site/index.htm is stored as
    // WorkDir()/site/index.htm, and the field shows that full path.
    ftp.chooseTemplate = [](QWidget*) { return QStringLiteral("site/index.htm"); };
    Control<QPushButton>(IDC_FTP_BROWSE_TEMPLATE).click();
    const std::string chosen = settings.WorkDir() + "/site/index.htm";
    EXPECT_EQ(Store().ReadText("Template", ""), chosen);
    EXPECT_EQ(Control<QLineEdit>(IDC_FTP_TEMPLATE).text().toStdString(), chosen);
    // The key file also through "...", the same way.
    ftp.chooseKeyFile = [](QWidget*) { return QStringLiteral("keys/site"); };
    // The key file follows the same rule: keys/site becomes WorkDir()/keys/site.
    Control<QPushButton>(IDC_FTP_BROWSE_KEY_FILE).click();
    EXPECT_EQ(Store().ReadText("FTPKeyFile", ""), settings.WorkDir() + "/keys/site");

    // The engine keeps its copy until monitoring is next started; its thread then reads the store again.
    EXPECT_EQ(w.Engine().SettingsCopy().Port, 21);
    // The engine still holds its default Port of 21 until monitoring starts and its thread rereads
    // the store, so the new value appears only after a wait.
    StartOrStop(true);
    EXPECT_TRUE(WaitUntil([&] { return w.Engine().SettingsCopy().Port == 2121; }));
    EXPECT_EQ(w.Engine().SettingsCopy().Template, chosen);
    // The engine's copy holds the password already unscrambled.
    EXPECT_EQ(w.Engine().SettingsCopy().Password, "s3cr=t #1");
}

// The security modes read in plain words; a fresh install shows the default, and a value written by hand
// that names no mode is shown as it is and left alone until the user picks another.
TEST_F(SettingsPagesTest, FtpSecurityIsChosenInPlainWords) {
    // Covers nothing stored, an upper-case mode name and a value naming no mode. An empty entry
    // skips the write, so it must come first while the store is still clear.
    for (const char* stored : {"", "IMPLICIT", "ftps"}) {
        SCOPED_TRACE(stored);
        if (*stored) Store().WriteText("FTPSecurity", stored);
        Reopen();
        OpenTab(IDD_FTP_SETTINGS);
        QComboBox& box = Control<QComboBox>(IDC_FTP_SECURITY);
        // Empty shows the automatic default, IMPLICIT is matched to the implicit mode despite its
        // case, and ftps matches no mode, so it is shown word for word.
        const char* shown = !*stored                        ? "Automatic: TLS when the server offers it"
                            : std::string(stored) == "ftps" ? "ftps"
                                                            : "FTPS, implicit: TLS from the start (port 990)";
        EXPECT_EQ(box.currentText().toStdString(), shown);
        // An unmatched value is added as an extra item, which grows the list from five items to
        // six.
        EXPECT_EQ(box.count(), std::string(stored) == "ftps" ? 6 : 5);
        // Opening the page writes nothing back: the stored text is kept, and an empty case stays
        // unset.
        EXPECT_EQ(Store().ReadText("FTPSecurity", "<unset>"), *stored ? stored : "<unset>");
    }
}

TEST_F(SettingsPagesTest, DynDnsPageWritesEachValueAtOnce) {
    Open();
    // The three IPv6 buttons are exclusive, and each click stores its own mode word in the one
    // setting.
    RunTable(IDD_DYNDNS_SETTINGS,
             {
                 {IDC_DYNDNS_HOST, CEdit::Type, "home.example.org", "DynDNSHost", "home.example.org"},
                 {IDC_DYNDNS_USER, CEdit::Type, "me", "DynDNSUser", "me"},
                 {IDC_DYNDNS_PASSWORD, CEdit::Type, "pa55", "DynDNSPassword", "pa55"},
                 {IDC_DYNDNS_WILDCARDS, CEdit::Click, "", "DynDNSWildcards", "1"},
                 {IDC_DYNDNS_WILDCARDS, CEdit::Click, "", "DynDNSWildcards", "0"},
                 {IDC_DYNDNS_IPV6_SEPARATE, CEdit::Click, "", "DynDNSIPv6Mode", "separate"},
                 {IDC_DYNDNS_IPV6_PARAM, CEdit::Click, "", "DynDNSIPv6Mode", "param"},
                 {IDC_DYNDNS_IPV6_COMMA, CEdit::Click, "", "DynDNSIPv6Mode", "comma"},
             });
}

// The IPv6 mode's buttons show what the engine does with the stored text: any text no button names is the
// default's.
TEST_F(SettingsPagesTest, DynDnsIPv6ModeShowsTheModeInForce) {
    // A leading space and capital letter still select separate, while both, which no button names,
    // falls back to the comma default.
    const struct {
        const char* stored;  // nullptr: none stored
        CResourceId ticked;
    } cases[] = {
        {nullptr, IDC_DYNDNS_IPV6_COMMA},
        {"param", IDC_DYNDNS_IPV6_PARAM},
        {" Separate", IDC_DYNDNS_IPV6_SEPARATE},
        {"both", IDC_DYNDNS_IPV6_COMMA},
    };
    // The cases share one store and each writes before reopening, so the nullptr case has to run
    // first, before anything is stored.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        if (c.stored) Store().WriteText("DynDNSIPv6Mode", c.stored);
        Reopen();
        OpenTab(IDD_DYNDNS_SETTINGS);
        // Exactly one button must be checked; the ids are compared by their numeric id.
        for (const CResourceId& id : {IDC_DYNDNS_IPV6_COMMA, IDC_DYNDNS_IPV6_PARAM, IDC_DYNDNS_IPV6_SEPARATE})
            EXPECT_EQ(Control<QAbstractButton>(id).isChecked(), id.id == c.ticked.id) << id.name;
        // Showing it writes nothing.
        EXPECT_EQ(Store().ReadText("DynDNSIPv6Mode", "<unset>"), c.stored ? c.stored : "<unset>");
    }
}

TEST_F(SettingsPagesTest, AddressCheckPageWritesEachValueAtOnce) {
    Open();
    OpenTab(IDD_ADDRESS_SETTINGS);
    // Before any edit, the IPv6 check URL already has a built-in address, while the fallback list
    // is empty.
    EXPECT_EQ(Control<QLineEdit>(IDC_CHECK_URL6).text(), QStringLiteral("https://api6.ipify.org/"));
    EXPECT_EQ(Control<QLineEdit>(IDC_CHECK_FALLBACKS).text(), QString());
    // A fallback list is kept as one space-separated string, stored exactly as typed.
    RunTable(
        IDD_ADDRESS_SETTINGS,
        {
            {IDC_CHECK_URL, CEdit::Type, "http://ip4.example.org/", "AddressCheckURL", "http://ip4.example.org/"},
            {IDC_CHECK_FALLBACKS, CEdit::Type, "http://a.example.org/ http://b.example.org/",
             "AddressCheckFallbackURLs", "http://a.example.org/ http://b.example.org/"},
            {IDC_CHECK_URL6, CEdit::Type, "https://ip6.example.org/", "AddressCheckURL6", "https://ip6.example.org/"},
            {IDC_CHECK_FALLBACKS6, CEdit::Type, "https://c.example.org/", "AddressCheckFallbackURLs6",
             "https://c.example.org/"},
        });
}

TEST_F(SettingsPagesTest, EmailPageWritesEachValueAtOnce) {
    Open();
    // Anonymous starts ticked, so the first click clears it and enables User and Password for the
    // rows after it; the last click ticks it again.
    RunTable(IDD_EMAIL_SETTINGS,
             {
                 {IDC_EMAIL_SERVER, CEdit::Type, "mail.example.org", "EmailServer", "mail.example.org"},
                 {IDC_EMAIL_SENDER, CEdit::Type, "rm@example.org", "EmailSender", "rm@example.org"},
                 {IDC_EMAIL_FRIENDLY, CEdit::Type, "Home PC", "EmailFriendly", "Home PC"},
                 {IDC_EMAIL_TO, CEdit::Type, "me@example.org", "EmailTo", "me@example.org"},
                 {IDC_EMAIL_ANONYMOUS, CEdit::Click, "", "EmailAnonymous", "0"},
                 {IDC_EMAIL_USER, CEdit::Type, "me", "EmailUser", "me"},
                 {IDC_EMAIL_PASSWORD, CEdit::Type, "m41l", "EmailPassword", "m41l"},
                 {IDC_EMAIL_ANONYMOUS, CEdit::Click, "", "EmailAnonymous", "1"},
             });
}

TEST_F(SettingsPagesTest, LoggingPageWritesEachValueAtOnce) {
    Open();
    // The high button stores 1 in DebugLevel and the low button stores 0, while the box stores
    // Debug.
    RunTable(IDD_LOGGING_SETTINGS, {
                                       {IDC_LOGGING_ENABLE, CEdit::Click, "", "Debug", "1"},
                                       {IDC_LOG_LEVEL_HIGH, CEdit::Click, "", "DebugLevel", "1"},
                                       {IDC_LOG_LEVEL_LOW, CEdit::Click, "", "DebugLevel", "0"},
                                       {IDC_LOGGING_ENABLE, CEdit::Click, "", "Debug", "0"},
                                   });
}

TEST_F(SettingsPagesTest, PasswordsAreStoredScrambledAndShownPlainAfterARestart) {
    const struct {
        CResourceId page;
        CResourceId field;
        const char* setting;
        const char* plain;
    } passwords[] = {
        {IDD_FTP_SETTINGS, IDC_FTP_PASSWORD, "Password", "ftp-Secret"},
        {IDD_DYNDNS_SETTINGS, IDC_DYNDNS_PASSWORD, "DynDNSPassword", "dyn-Secret"},
        {IDD_EMAIL_SETTINGS, IDC_EMAIL_PASSWORD, "EmailPassword", "mail-Secret"},
    };
    Open();
    OpenTab(IDD_EMAIL_SETTINGS);
    // Anonymous is cleared first because the Email password field is disabled while it is ticked.
    Control<QAbstractButton>(IDC_EMAIL_ANONYMOUS).click();
    for (const auto& p : passwords) {
        OpenTab(p.page);
        // Each field starts empty, so the typed text is the whole value, and the store must hold
        // ScramblePassword of exactly that text.
        QTest::keyClicks(&Control<QLineEdit>(p.field), p.plain);
        EXPECT_EQ(Store().ReadText(p.setting, ""), ScramblePassword(p.plain)) << p.setting;
    }
    // The raw config file on disk is searched as well, so no plain password may appear anywhere in
    // it.
    const std::string file = ReadFileBytes(settings.ConfigPath());
    for (const auto& p : passwords) EXPECT_EQ(file.find(p.plain), std::string::npos) << p.plain;

    // After reopening, each page unscrambles its password for display and keeps the field masked.
    Reopen();
    for (const auto& p : passwords) {
        OpenTab(p.page);
        QLineEdit& field = Control<QLineEdit>(p.field);
        EXPECT_EQ(field.text().toStdString(), p.plain) << p.setting;
        EXPECT_EQ(field.echoMode(), QLineEdit::Password) << p.setting;
    }
}

TEST_F(SettingsPagesTest, PortThatIsNoIntegerIsRefusedAndTheLastValidOneKept) {
    // The cases run in order on the same field, so each refusal keeps the value stored by the case
    // before it.
    const struct {
        const char* typed;
        bool refused;
        int stored;
    } cases[] = {
        {"", true, 21},
        {"2121", false, 2121},
        // Every keystroke is taken: nine nines still make an integer, the tenth no longer does.
        {"9999999999", true, 999999999},
        {"", true, 999999999},
        {"0", false, 0},
    };
    CRelaymarkDlg& w = Open();
    OpenTab(IDD_FTP_SETTINGS);
    QLineEdit& port = Control<QLineEdit>(IDC_FTP_PORT);
    EXPECT_EQ(port.text(), QStringLiteral("21"));
    // Taking 9999999999 key by key: nine nines, 999999999, fit the int range, whose maximum is
    // 2147483647, and the tenth key leaves it. The last valid value therefore stays stored.
    for (const auto& c : cases) {
        port.selectAll();
        if (*c.typed)
            QTest::keyClicks(&port, c.typed);
        else
            QTest::keyClick(&port, Qt::Key_Backspace);
        // A refusal opens one message box owned by the window; an accepted input opens none.
        QList<QMessageBox*> boxes = w.findChildren<QMessageBox*>();
        ASSERT_EQ(boxes.size(), c.refused ? 1 : 0) << c.typed;
        EXPECT_EQ(Store().ReadInt("Port", -1), c.stored) << c.typed;
        if (c.refused) {
            EXPECT_EQ(boxes.front()->text(), QString::fromUtf8(kIntegerMessage));
            // Focus goes back to the port field, so the user can correct it straight away.
            EXPECT_EQ(w.focusWidget(), &port);
            // The box is closed and its removal awaited before the next case, so the next count of
            // boxes starts from zero.
            boxes.front()->accept();
            ASSERT_TRUE(WaitUntil([&] { return w.findChildren<QMessageBox*>().isEmpty(); }));
        }
    }

    // Any other field's change takes the values too: with the port empty it says so, and goes on.
    port.clear();
    QTest::keyClicks(&Control<QLineEdit>(IDC_FTP_USER), "u");
    EXPECT_EQ(Store().ReadText("User", ""), "u");
    // Port still holds 0 from the last case: the empty field is reported but not written.
    EXPECT_EQ(Store().ReadInt("Port", -1), 0);
    // One typed character in another field brings exactly one refusal for the empty port.
    ASSERT_EQ(w.findChildren<QMessageBox*>().size(), 1);
    EXPECT_EQ(w.findChildren<QMessageBox*>().front()->text(), QString::fromUtf8(kIntegerMessage));
}

TEST_F(SettingsPagesTest, AnonymousDecidesWhetherUserAndPasswordAreUsable) {
    Open();
    OpenTab(IDD_EMAIL_SETTINGS);
    QAbstractButton& anonymous = Control<QAbstractButton>(IDC_EMAIL_ANONYMOUS);
    // Nothing stored yet: ticked by default.
    EXPECT_TRUE(anonymous.isChecked());
    EXPECT_FALSE(Control<QWidget>(IDC_EMAIL_USER).isEnabled());
    EXPECT_FALSE(Control<QWidget>(IDC_EMAIL_PASSWORD).isEnabled());
    // Each click flips the tick, stores 1 or 0, and sets User and Password enabled to the opposite
    // of the tick.
    for (bool ticked : {false, true}) {
        anonymous.click();
        EXPECT_EQ(anonymous.isChecked(), ticked);
        EXPECT_EQ(Store().ReadInt("EmailAnonymous", -1), ticked ? 1 : 0);
        EXPECT_EQ(Control<QWidget>(IDC_EMAIL_USER).isEnabled(), !ticked);
        EXPECT_EQ(Control<QWidget>(IDC_EMAIL_PASSWORD).isEnabled(), !ticked);
    }
}

TEST_F(SettingsPagesTest, LoggingLevelButtonsFollowTheBoxOnlyWhenItIsClicked) {
    // DebugLevel is set before opening, so high shows checked while the logging box itself stays
    // unticked.
    Store().WriteInt("DebugLevel", 1);
    Open();
    OpenTab(IDD_LOGGING_SETTINGS);
    QAbstractButton& logging = Control<QAbstractButton>(IDC_LOGGING_ENABLE);
    QAbstractButton& low = Control<QAbstractButton>(IDC_LOG_LEVEL_LOW);
    QAbstractButton& high = Control<QAbstractButton>(IDC_LOG_LEVEL_HIGH);
    EXPECT_FALSE(logging.isChecked());
    EXPECT_FALSE(low.isChecked());
    EXPECT_TRUE(high.isChecked());
    // At open, the level buttons are enabled even though the logging box is off. Only clicks on
    // the box tie them to it.
    EXPECT_TRUE(low.isEnabled() && high.isEnabled()) << "opened: enabled with the box, whatever it holds";

    for (bool ticked : {true, false}) {
        logging.click();
        EXPECT_EQ(low.isEnabled(), ticked);
        EXPECT_EQ(high.isEnabled(), ticked);
    }
    // A Start and Stop cycle leaves the box unticked yet the buttons enabled again, so the stop
    // rules do not follow the box either.
    StartOrStop(true);
    StartOrStop(false);
    EXPECT_FALSE(logging.isChecked());
    EXPECT_TRUE(low.isEnabled() && high.isEnabled()) << "after Stop: enabled with the box, whatever it holds";
}

TEST_F(SettingsPagesTest, EveryInputIsGreyedWhileRunningAndTheRulesComeBackAfterStop) {
    const struct {
        CResourceId page;
        CResourceId control;
        bool enabledWhenStopped;
    } inputs[] = {
        {IDD_FTP_SETTINGS, IDC_FTP_SITE, true},
        {IDD_FTP_SETTINGS, IDC_FTP_PASSWORD, true},
        {IDD_FTP_SETTINGS, IDC_FTP_TEMPLATE, true},
        {IDD_FTP_SETTINGS, IDC_FTP_USER, true},
        {IDD_FTP_SETTINGS, IDC_FTP_UPLOAD, true},
        {IDD_FTP_SETTINGS, IDC_FTP_PASV, true},
        {IDD_FTP_SETTINGS, IDC_FTP_PORT, true},
        {IDD_FTP_SETTINGS, IDC_FTP_BROWSE_TEMPLATE, true},
        {IDD_FTP_SETTINGS, IDC_FTP_SECURITY, true},
        {IDD_FTP_SETTINGS, IDC_FTP_KEY_FILE, true},
        {IDD_FTP_SETTINGS, IDC_FTP_BROWSE_KEY_FILE, true},
        {IDD_DYNDNS_SETTINGS, IDC_DYNDNS_HOST, true},
        {IDD_DYNDNS_SETTINGS, IDC_DYNDNS_PASSWORD, true},
        {IDD_DYNDNS_SETTINGS, IDC_DYNDNS_USER, true},
        {IDD_DYNDNS_SETTINGS, IDC_DYNDNS_WILDCARDS, true},
        {IDD_DYNDNS_SETTINGS, IDC_DYNDNS_IPV6_COMMA, true},
        {IDD_DYNDNS_SETTINGS, IDC_DYNDNS_IPV6_PARAM, true},
        {IDD_DYNDNS_SETTINGS, IDC_DYNDNS_IPV6_SEPARATE, true},
        {IDD_EMAIL_SETTINGS, IDC_EMAIL_SERVER, true},
        {IDD_EMAIL_SETTINGS, IDC_EMAIL_SENDER, true},
        {IDD_EMAIL_SETTINGS, IDC_EMAIL_ANONYMOUS, true},
        {IDD_EMAIL_SETTINGS, IDC_EMAIL_FRIENDLY, true},
        {IDD_EMAIL_SETTINGS, IDC_EMAIL_TO, true},
        {IDD_EMAIL_SETTINGS, IDC_EMAIL_USER, false},  // Anonymous is ticked
        {IDD_EMAIL_SETTINGS, IDC_EMAIL_PASSWORD, false},
        {IDD_LOGGING_SETTINGS, IDC_LOGGING_ENABLE, true},
        {IDD_LOGGING_SETTINGS, IDC_LOG_LEVEL_LOW, true},  // logging is off
        {IDD_LOGGING_SETTINGS, IDC_LOG_LEVEL_HIGH, true},
        {IDD_ADDRESS_SETTINGS, IDC_CHECK_URL, true},
        {IDD_ADDRESS_SETTINGS, IDC_CHECK_FALLBACKS, true},
        {IDD_ADDRESS_SETTINGS, IDC_CHECK_URL6, true},
        {IDD_ADDRESS_SETTINGS, IDC_CHECK_FALLBACKS6, true},
    };
    Open();
    // Email and Logging are opened for the first time while monitoring runs: they read the flag then.
    OpenTab(IDD_FTP_SETTINGS);
    OpenTab(IDD_DYNDNS_SETTINGS);
    // Starting between the two groups checks that pages set up both before and after the start
    // grey their inputs.
    StartOrStop(true);
    OpenTab(IDD_EMAIL_SETTINGS);
    OpenTab(IDD_LOGGING_SETTINGS);
    OpenTab(IDD_ADDRESS_SETTINGS);
    for (const auto& input : inputs)
        EXPECT_FALSE(Control<QWidget>(input.control).isEnabled()) << input.page.name << " " << input.control.name;

    // After Stop each control returns to its page's own rule: Email User and Password stay
    // disabled because Anonymous is ticked.
    StartOrStop(false);
    for (const auto& input : inputs)
        EXPECT_EQ(Control<QWidget>(input.control).isEnabled(), input.enabledWhenStopped)
            << input.page.name << " " << input.control.name;

    // With Anonymous cleared, running still greys User, and Stop then enables User and Password
    // under the Anonymous rule again.
    Control<QAbstractButton>(IDC_EMAIL_ANONYMOUS).click();
    StartOrStop(true);
    EXPECT_FALSE(Control<QWidget>(IDC_EMAIL_USER).isEnabled());
    StartOrStop(false);
    EXPECT_TRUE(Control<QWidget>(IDC_EMAIL_USER).isEnabled());
    EXPECT_TRUE(Control<QWidget>(IDC_EMAIL_PASSWORD).isEnabled());
}

}  // namespace

// This test sits outside the anonymous namespace but uses the same fixture and helpers.
TEST_F(SettingsPagesTest, EmailSecurityAndCaFileAreWrittenAtOnceAndFitThePage) {
    Store().WriteText("EmailSecurity", "TLS");  // as a hand-edited file may have it
    Open();
    CSettingsPage& page = OpenTab(IDD_EMAIL_SETTINGS);
    QComboBox& security = Control<QComboBox>(IDC_EMAIL_SECURITY);
    // The stored upper-case TLS is matched to the item with data tls, and the store is not
    // rewritten.
    EXPECT_EQ(security.currentData().toString(), QStringLiteral("tls"));
    EXPECT_EQ(security.currentText(), QStringLiteral("TLS from the start (port 465)"));
    EXPECT_EQ(Store().ReadText("EmailSecurity", ""), "TLS");  // looking changes nothing

    security.setFocus();
    // From tls, Down selects the next item, whose data is none, and each move is written at once.
    QTest::keyClick(&security, Qt::Key_Down);
    EXPECT_EQ(Store().ReadText("EmailSecurity", ""), "none");
    // Home jumps to the first item, auto.
    QTest::keyClick(&security, Qt::Key_Home);
    EXPECT_EQ(Store().ReadText("EmailSecurity", ""), "auto");

    // The CA file is typed and then cleared, so it ends stored as empty text.
    RunTable(IDD_EMAIL_SETTINGS, {
                                     {IDC_EMAIL_CAFILE, CEdit::Type, "/etc/my-ca.pem", "CAFile", "/etc/my-ca.pem"},
                                     {IDC_EMAIL_CAFILE, CEdit::Type, "", "CAFile", ""},
                                 });
    auto& email = static_cast<CEmailSettings&>(page);
    // An empty choice leaves CAFile as the empty text from the table, which is why the read gives
    // "" rather than <unset>.
    email.chooseCaFile = [](QWidget*) { return QString(); };
    Control<QPushButton>(IDC_EMAIL_BROWSE_CAFILE).click();
    EXPECT_EQ(Store().ReadText("CAFile", "<unset>"), "");
    // A relative path is joined to the work directory, just as for the FTP template.
    email.chooseCaFile = [](QWidget*) { return QStringLiteral("certs/ca.pem"); };
    Control<QPushButton>(IDC_EMAIL_BROWSE_CAFILE).click();
    EXPECT_EQ(Store().ReadText("CAFile", ""), settings.WorkDir() + "/certs/ca.pem");
    EXPECT_EQ(Control<QLineEdit>(IDC_EMAIL_CAFILE).text().toStdString(), settings.WorkDir() + "/certs/ca.pem");
    // Browsing for a file leaves the security setting as the keys last set it.
    EXPECT_EQ(Store().ReadText("EmailSecurity", ""), "auto");

    // Nothing is clipped: the longest choice fits the list, every control lies inside its group and the
    // group inside the page.
    EXPECT_LE(security.sizeHint().width(), security.width());
    // Every visible plain child widget, at any depth, must fit inside its parent's rectangle.
    // Hidden widgets and window-type children are skipped, since a window's geometry is not in its
    // parent's coordinates.
    for (QWidget* child : page.findChildren<QWidget*>(QString(), Qt::FindChildrenRecursively)) {
        if (!child->isVisibleTo(&page) || child->parentWidget() == nullptr || child->windowType() != Qt::Widget)
            continue;
        QRect inParent(QPoint(0, 0), child->parentWidget()->size());
        EXPECT_TRUE(inParent.contains(child->geometry())) << child->objectName().toStdString();
    }

    // An unknown value is shown as it is stored, not replaced.
    Store().WriteText("EmailSecurity", "ssl");
    Reopen();
    OpenTab(IDD_EMAIL_SETTINGS);
    EXPECT_EQ(Control<QComboBox>(IDC_EMAIL_SECURITY).currentText(), QStringLiteral("ssl"));
    EXPECT_EQ(Store().ReadText("EmailSecurity", ""), "ssl");
}
