// relaymarkd's settings commands, end to end through the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures/Process.h"
#include "fixtures/TempDir.h"
#include "settings/Scrambler.h"
#include "settings/Settings.h"

namespace {

class RelaymarkdSettingsTest : public ::testing::Test {
protected:
    CProcessResult Run(const std::vector<std::string>& args) {
        return RunProcess(RELAYMARKD_PATH, args, {"XDG_CONFIG_HOME=" + iso.Root() + "/config"});
    }
    CIsolatedSettings iso;
};

TEST_F(RelaymarkdSettingsTest, SetWritesOnlyTheNamedValueInTheInstanceSection) {
    CProcessResult r = Run({"--set", "uploadifchanged=1", "Office"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(iso.ConfigPath()), "[Settings.office]\nUploadIfChanged=1\n");
    EXPECT_EQ(Run({"--get", "UPLOADIFCHANGED", "  office"}).out, "1\n");
    EXPECT_EQ(Run({"--get", "UploadIfChanged"}).out, "0\n");
}

TEST_F(RelaymarkdSettingsTest, PasswordsAreScrambledShownByGetMaskedByList) {
    CProcessResult r = Run({"--set", "Password=pa55 w0rd", "EmailTo=me@example.org", "Port=2121", "My", "Office"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string file = ReadFileBytes(iso.ConfigPath());
    EXPECT_EQ(file.find("pa55"), std::string::npos);
    EXPECT_NE(file.find("[Settings.my office]"), std::string::npos);
    EXPECT_EQ(LoadSettingsRecord(CSettingsStore("Settings.my office")).Password, "pa55 w0rd");

    EXPECT_EQ(Run({"--get", "password", "my", "office"}).out, "pa55 w0rd\n");
    std::string list = Run({"--list", "My Office"}).out;
    EXPECT_NE(list.find("Password=********\n"), std::string::npos);
    EXPECT_NE(list.find("DynDNSPassword=\n"), std::string::npos);
    EXPECT_NE(list.find("Port=2121\n"), std::string::npos);
    EXPECT_NE(list.find("EmailTo=me@example.org\n"), std::string::npos);
    EXPECT_NE(list.find("Refresh=300\n"), std::string::npos);
    EXPECT_NE(list.find("AddressCheckURL=http://checkip.dyndns.org/\n"), std::string::npos);
    EXPECT_EQ(list.find("pa55"), std::string::npos);
    EXPECT_EQ(list.rfind("FTPSite=", 0), 0u);  // table order
}

TEST_F(RelaymarkdSettingsTest, UsageErrorsExitTwoAndLeaveTheFileByteIdentical) {
    ASSERT_EQ(Run({"--set", "FTPSite=keep.example.org", "Port=21"}).status, 0);
    const std::string before = ReadFileBytes(iso.ConfigPath());
    const std::vector<std::vector<std::string>> cases = {
        {"--set", "NoSuchName=1"},
        {"--set", "Port=abc"},
        {"--set", "Port=12x", "FTPSite=changed"},
        {"--set", "FTPSite=changed", "Refresh=99999999999"},
        {"--set", "=5"},
        {"--set"},
        {"--set", "FTPSite"},
        {"--frobnicate"},
        {"--get"},
        {"--get", "NoSuchName"},
        {"--once", "--list"},
        {"office", "--set", "Port=1"},
    };
    for (const auto& args : cases) {
        CProcessResult r = Run(args);
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(r.status, 2) << joined;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << joined << r.err;
        EXPECT_EQ(r.err.rfind("relaymarkd: ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "") << joined;
        EXPECT_EQ(ReadFileBytes(iso.ConfigPath()), before) << joined;
    }
    EXPECT_NE(Run({"--set", "Nope=1"}).err.find("Nope"), std::string::npos);
}

TEST_F(RelaymarkdSettingsTest, HelpAndVersion) {
    CProcessResult help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("relaymarkd --once [INSTANCE]"), std::string::npos);
    CProcessResult version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "relaymarkd 3.0.7.5\n");
}

TEST_F(RelaymarkdSettingsTest, HandEditedFileStillWorks) {
    ::mkdir((iso.Root() + "/config").c_str(), 0700);
    ::mkdir((iso.Root() + "/config/Tamberlyn Divevezaza Ltd").c_str(), 0700);
    WriteFileBytes(iso.ConfigPath(), "junk\n[Settings]\nport=nonsense\nRefresh\nREFRESH=60\n");
    EXPECT_EQ(Run({"--get", "Port"}).out, "21\n");
    EXPECT_EQ(Run({"--get", "refresh"}).out, "60\n");
    ASSERT_EQ(Run({"--set", "Port=2121"}).status, 0);
    EXPECT_EQ(ReadFileBytes(iso.ConfigPath()), "junk\n[Settings]\nPort=2121\nRefresh\nREFRESH=60\n");
}

}  // namespace
