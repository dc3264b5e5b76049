// The desktop program's command line and the tray's state table: the instance name, its section, and
// the tips and icons with and without an instance.
#include <gtest/gtest.h>

#include "fixtures/HttpServer.h"
#include "fixtures/Process.h"
#include "fixtures/TempDir.h"
#include "settings/Settings.h"
#include "ui/DesktopCommandLine.h"
#include "ui/RelaymarkDlg.h"

namespace {

// Options are taken from any position, and an unknown option such as --other becomes part of the
// instance name. A 64-character name is still accepted while 65 characters are refused.
TEST(DesktopCommandLine, InstanceAndOptions) {
    const struct {
        std::vector<std::string> args;
        const char* instance;
        const char* section;
        bool minimized, help, version;
        bool refused;  // a usage error: the name would leave the working folder, break a line, or is too long
    } cases[] = {
        {{}, "", "Settings", false, false, false, false},
        {{"   "}, "", "Settings", false, false, false, false},
        {{"  Home "}, "home", "Settings.home", false, false, false, false},
        {{"Office"}, "office", "Settings.office", false, false, false, false},
        {{"My", "Office"}, "my office", "Settings.my office", false, false, false, false},
        {{"--minimized", "Home"}, "home", "Settings.home", true, false, false, false},
        {{"Home", "--minimized"}, "home", "Settings.home", true, false, false, false},
        {{"--help"}, "", "Settings", false, true, false, false},
        {{"--version"}, "", "Settings", false, false, true, false},
        {{"--other", "x"}, "--other x", "Settings.--other x", false, false, false, false},
        {{std::string(64, 'x')}, "", "", false, false, false, false},
        {{"a/../../escaped"}, "", "", false, false, false, true},
        {{"back\\slash"}, "", "", false, false, false, true},
        {{"line\nend"}, "", "", false, false, false, true},
        {{"c1 \xc2\x9b"}, "", "", false, false, false, true},
        {{std::string(65, 'x')}, "", "", false, false, false, true},
    };
    for (const auto& c : cases) {
        CDesktopCommand command = ParseDesktopCommandLine(c.args);
        std::string shown = ::testing::PrintToString(c.args);
        EXPECT_EQ(!command.error.empty(), c.refused) << shown << command.error;
        // An empty section skips the instance check; the refused names and the 64-character name
        // use this.
        if (*c.section) {
            EXPECT_EQ(command.instance, c.instance) << shown;
            EXPECT_EQ(SectionNameFor(command.instance), c.section) << shown;
        }
        EXPECT_EQ(command.minimized, c.minimized) << shown;
        EXPECT_EQ(command.help, c.help) << shown;
        EXPECT_EQ(command.version, c.version) << shown;
    }
}

// The program itself: a name it refuses is a usage error; settings it cannot read are said in a message box
// (and on standard error), and nothing runs on defaults.
TEST(DesktopProgram, RefusesBadNamesAndUnreadableSettings) {
    // Runs the built program with its settings under a temporary folder and Qt's offscreen
    // platform. http_proxy points at a local server, so any web request would be counted there.
    const std::string program = std::string(RELAYMARK_APP_DIR) + "/relaymark";
    CIsolatedSettings iso;
    CHttpServer proxy;  // the default check page would be asked through it
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + iso.Root() + "/config", "http_proxy=" + proxy.Url(),
                                          "QT_QPA_PLATFORM=offscreen"};
    // timeout sends KILL after 10 seconds, so a program that fails to exit cannot stall the test.
    // Status 2 and the message on standard error mark the usage error.
    CProcessResult bad = RunProcess("/usr/bin/timeout", {"-s", "KILL", "10", program, "a/../../escaped"}, env);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("relaymark: the instance name may not hold \"/\" or \"\\\" (see relaymark --help)\n"),
              std::string::npos)
        << bad.err;

    ::mkdir((iso.Root() + "/config").c_str(), 0700);
    ::mkdir((iso.Root() + "/config/Tamberlyn Divevezaza Ltd").c_str(), 0700);
    ::mkdir(iso.ConfigPath().c_str(), 0700);
    // The settings file path is made a folder, so reading it fails with "Is a directory".
    const std::string errors = iso.Root() + "/stderr";
    // The shell sends standard error to a file because the program stays up showing its message
    // box. The loop then polls that file up to 100 times between short waits.
    CChildProcess box("/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", program, errors}, env);
    const std::string expected = "relaymark: Cannot read the settings file " + iso.ConfigPath() + ": Is a directory\n";
    // (Qt may add notes of its own.)
    for (int i = 0; i < 100 && ReadFileBytes(errors).find(expected) == std::string::npos; ++i)
        box.WaitForOutput("\x01", 100);
    EXPECT_NE(ReadFileBytes(errors).find(expected), std::string::npos) << ReadFileBytes(errors);
    // After one more wait the server must have had no request at all, which shows nothing ran on
    // default settings.
    box.WaitForOutput("\x01", 500);
    EXPECT_EQ(proxy.RequestCount(), 0u);
}

// Each state maps to an icon number and a tip, with and without the instance suffix. The removed
// state has no icon and no tip, and an unknown value such as 9 is shown as loading.
TEST(TrayStates, TipsAndIcons) {
    const struct {
        TrayState state;
        int icon;
        const char* plain;
        const char* home;
    } cases[] = {
        {TrayLoading, 134, "Loading Relaymark...", "Loading Relaymark (home)..."},
        {TrayOffline, 130, "Relaymark - Offline", "Relaymark (home) - Offline"},
        {TrayRunning, 131, "Relaymark - Running", "Relaymark (home) - Running"},
        {TrayPollingError, 132, "Relaymark - Polling Error!", "Relaymark (home) - Polling Error!"},
        {TrayRemoved, 0, "", ""},
        {static_cast<TrayState>(9), 134, "Loading Relaymark...", "Loading Relaymark (home)..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrayIconFor(c.state), c.icon) << c.state;
        EXPECT_EQ(TrayTipFor(c.state, "").toStdString(), c.plain) << c.state;
        EXPECT_EQ(TrayTipFor(c.state, " (home)").toStdString(), c.home) << c.state;
    }
}

// The tip is cut to 127 characters, so a 200-character suffix loses its end while the start of the
// tip stays.
TEST(TrayStates, LongTipIsCutAt127Characters) {
    std::string suffix = " (" + std::string(200, 'x') + ")";
    QString tip = TrayTipFor(TrayRunning, suffix);
    EXPECT_EQ(tip.size(), 127);
    EXPECT_TRUE(tip.startsWith(QStringLiteral("Relaymark (xxx")));
}

}  // namespace
