/*
 * Loads settings records through CSettingsStore sections. It covers defaults on a fresh install
 * and one instance's values kept apart from the default section. Passwords are stored scrambled
 * and returned plain, and key names match in any case but are written in their table spelling.
 * Instance names map to section names and back.
 */
#include "settings/Settings.h"

#include <gtest/gtest.h>

#include "fixtures/TempDir.h"
#include "settings/Scrambler.h"

namespace {

class SettingsTest : public ::testing::Test {
protected:
    // Gives each test its own empty settings location, found at iso.ConfigPath().
    CIsolatedSettings iso;
};

TEST_F(SettingsTest, FreshInstallationGivesDefaults) {
    CSettingsRecord r = LoadSettingsRecord(CSettingsStore("Settings"));
    EXPECT_EQ(r.Port, 21);
    EXPECT_EQ(r.Refresh, 300u);
    EXPECT_EQ(r.EmailAnonymous, 1);
    EXPECT_EQ(r.PASV, 1);  // active mode fails behind almost every home router
    EXPECT_EQ(r.FTPSecurity, "auto");
    EXPECT_EQ(r.FTPKeyFile, "");
    for (int v : {r.UploadIfChanged, r.Autostart, r.Reboot, r.CallExternal, r.UploadFTP, r.UploadDynDNS, r.UploadEmail,
                  r.DynDNSWildcards, r.Debug, r.DebugLevel})
        EXPECT_EQ(v, 0);
    for (const std::string* s : {&r.FTPSite, &r.User, &r.Password, &r.Template, &r.Upload, &r.External, &r.DynDNSHost,
                                 &r.DynDNSUser, &r.DynDNSPassword, &r.EmailServer, &r.EmailSender, &r.EmailUser,
                                 &r.EmailPassword, &r.EmailFriendly, &r.EmailTo})
        EXPECT_EQ(*s, "");
    EXPECT_EQ(r.AddressCheckURL, "http://checkip.dyndns.org/");
    EXPECT_EQ(r.DynDNSServer, "https://members.dyndns.org");
    EXPECT_EQ(r.ReleaseNotesURL, "http://updates.relaymark.invalid/rmkrelnotes.xml");
    // Loading only reads, so a fresh install has no file until something is written.
    EXPECT_FALSE(FileExists(iso.ConfigPath()));  // reading never creates the file
}

TEST_F(SettingsTest, LoadsEveryValueOfItsInstanceWithPasswordsUnscrambled) {
    // The argument is trimmed and lowercased to "office", which names the section
    // "Settings.office".
    CSettingsStore office(SectionNameFor(InstanceNameFromArgs({"  Office "})));
    EXPECT_EQ(office.Section(), "Settings.office");
    office.WriteText("Password", ScramblePassword("ftp pw"));
    office.WriteText("DynDNSPassword", ScramblePassword(""));
    // Lower-case key names still reach their table entries, and the store writes them in table
    // spelling, as the file checks below show.
    office.WriteText("emailpassword", ScramblePassword("mail\npw"));
    office.WriteInt("uploadifchanged", 1);
    office.WriteInt("Refresh", -1);
    office.WriteText("FTPSite", "ftp.example.org");

    CSettingsRecord r = LoadSettingsRecord(office);
    EXPECT_EQ(r.Password, "ftp pw");
    EXPECT_EQ(r.DynDNSPassword, "");
    EXPECT_EQ(r.EmailPassword, "mail\npw");
    EXPECT_EQ(r.UploadIfChanged, 1);
    // The -1 written as an int comes back through the unsigned field as 0xFFFFFFFF.
    EXPECT_EQ(r.Refresh, 0xFFFFFFFFu);
    EXPECT_EQ(r.FTPSite, "ftp.example.org");

    // The default instance sees none of it.
    CSettingsRecord plain = LoadSettingsRecord(CSettingsStore("Settings"));
    EXPECT_EQ(plain.FTPSite, "");
    EXPECT_EQ(plain.UploadIfChanged, 0);

    // Canonical spellings in the file; no password in plain text.
    std::string file = ReadFileBytes(iso.ConfigPath());
    EXPECT_NE(file.find("UploadIfChanged=1"), std::string::npos);
    EXPECT_NE(file.find("EmailPassword="), std::string::npos);
    EXPECT_EQ(file.find("ftp pw"), std::string::npos);
    EXPECT_EQ(file.find("uploadifchanged"), std::string::npos);
}

TEST_F(SettingsTest, InstanceAndSectionNames) {
    EXPECT_EQ(InstanceNameFromArgs({}), "");
    EXPECT_EQ(InstanceNameFromArgs({"   "}), "");
    // Several arguments join with one space into one lowercased name.
    EXPECT_EQ(InstanceNameFromArgs({"My", "Office"}), "my office");
    EXPECT_EQ(SectionNameFor(""), "Settings");
    EXPECT_EQ(SectionNameFor("home"), "Settings.home");
    // Only the leading "Settings." comes off, so dots inside an instance name stay.
    EXPECT_EQ(InstanceFromSection("Settings.my.office"), "my.office");
    EXPECT_EQ(InstanceFromSection("Settings"), "");
}

TEST_F(SettingsTest, TableLookupIgnoresCase) {
    ASSERT_NE(FindSetting("ftpsite"), nullptr);
    EXPECT_STREQ(FindSetting("ftpsite")->name, "FTPSite");
    EXPECT_STREQ(FindSetting("LASTADDRESS")->name, "LastAddress");
    EXPECT_EQ(FindSetting("NoSuchValue"), nullptr);
    // Matching is by whole name: a longer name with a known prefix finds nothing.
    EXPECT_EQ(FindSetting("FTPSite2"), nullptr);
}

}  // namespace
