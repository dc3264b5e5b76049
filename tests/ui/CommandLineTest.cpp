// The desktop program's command line and the tray's state table: the instance name, its section, and
// the tips and icons with and without an instance.
#include <gtest/gtest.h>

#include "settings/Settings.h"
#include "ui/DesktopCommandLine.h"
#include "ui/RelaymarkDlg.h"

namespace {

TEST(DesktopCommandLine, InstanceAndOptions) {
    const struct {
        std::vector<std::string> args;
        const char* instance;
        const char* section;
        bool minimized, help, version;
    } cases[] = {
        {{}, "", "Settings", false, false, false},
        {{"   "}, "", "Settings", false, false, false},
        {{"  Home "}, "home", "Settings.home", false, false, false},
        {{"Office"}, "office", "Settings.office", false, false, false},
        {{"My", "Office"}, "my office", "Settings.my office", false, false, false},
        {{"--minimized", "Home"}, "home", "Settings.home", true, false, false},
        {{"Home", "--minimized"}, "home", "Settings.home", true, false, false},
        {{"--help"}, "", "Settings", false, true, false},
        {{"--version"}, "", "Settings", false, false, true},
        {{"--other", "x"}, "--other x", "Settings.--other x", false, false, false},
    };
    for (const auto& c : cases) {
        CDesktopCommand command = ParseDesktopCommandLine(c.args);
        std::string shown = ::testing::PrintToString(c.args);
        EXPECT_EQ(command.instance, c.instance) << shown;
        EXPECT_EQ(SectionNameFor(command.instance), c.section) << shown;
        EXPECT_EQ(command.minimized, c.minimized) << shown;
        EXPECT_EQ(command.help, c.help) << shown;
        EXPECT_EQ(command.version, c.version) << shown;
    }
}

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

TEST(TrayStates, LongTipIsCutAt127Characters) {
    std::string suffix = " (" + std::string(200, 'x') + ")";
    QString tip = TrayTipFor(TrayRunning, suffix);
    EXPECT_EQ(tip.size(), 127);
    EXPECT_TRUE(tip.startsWith(QStringLiteral("Relaymark (xxx")));
}

}  // namespace
