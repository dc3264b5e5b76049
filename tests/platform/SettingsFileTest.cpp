#include "platform/SettingsFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "fixtures/TempDir.h"

namespace {

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override { ::mkdir(dir.File("sub").c_str(), 0700); }
    CTempDir dir;
    std::string path = dir.File("sub/relaymark.conf");
    CSettingsFile file{path};
};

TEST_F(SettingsFileTest, MissingFileReadsDefaults) {
    EXPECT_EQ(file.ReadInt("Settings", "Port", 21), 21);
    EXPECT_EQ(file.ReadText("Settings", "FTPSite", "x"), "x");
    EXPECT_FALSE(FileExists(path));
}

TEST_F(SettingsFileTest, NamesMatchWithoutCaseAndWriteKeepsGivenSpelling) {
    ASSERT_TRUE(file.WriteInt("Settings", "UploadIfChanged", 1));
    EXPECT_EQ(file.ReadInt("Settings", "UPLOADIFCHANGED", 0), 1);
    EXPECT_EQ(file.ReadInt("settings", "uploadifchanged", 0), 1);

    // Other spellings written by hand are replaced by the one written.
    WriteFileBytes(path, "[Settings]\nuploadIFchanged=0\nPort=2121\nUPLOADIFCHANGED=0\n");
    ASSERT_TRUE(file.WriteInt("Settings", "UploadIfChanged", 1));
    EXPECT_EQ(ReadFileBytes(path), "[Settings]\nUploadIfChanged=1\nPort=2121\n");
}

TEST_F(SettingsFileTest, SectionsAreSeparate) {
    ASSERT_TRUE(file.WriteText("Settings", "FTPSite", "home"));
    ASSERT_TRUE(file.WriteText("Settings.office", "FTPSite", "office"));
    ASSERT_TRUE(file.WriteInt("Settings", "Port", 2121));
    EXPECT_EQ(file.ReadText("Settings", "FTPSite", ""), "home");
    EXPECT_EQ(file.ReadText("Settings.office", "FTPSite", ""), "office");
    EXPECT_EQ(file.ReadInt("Settings.office", "Port", 21), 21);
    EXPECT_EQ(ReadFileBytes(path), "[Settings]\nFTPSite=home\nPort=2121\n\n[Settings.office]\nFTPSite=office\n");
}

// An instance name comes from the command line and may hold anything.
TEST_F(SettingsFileTest, SectionNamesNoHeaderCanHoldAreRefused) {
    ASSERT_TRUE(file.WriteInt("Settings", "Reboot", 0));
    const std::string before = ReadFileBytes(path);
    for (const std::string section : {"Settings.x]\n[Settings", "Settings.a\nb", " Settings", "Settings\t"}) {
        EXPECT_FALSE(file.WriteInt(section, "Reboot", 1)) << section;
        EXPECT_EQ(file.ReadInt(section, "Reboot", 7), 7);
    }
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_EQ(file.ReadInt("Settings", "Reboot", 7), 0);
    ASSERT_TRUE(file.WriteInt("Settings.we]ird\rname", "Reboot", 1));
    EXPECT_EQ(file.ReadInt("Settings.we]ird\rname", "Reboot", 7), 1);
}

TEST_F(SettingsFileTest, ValuesThatDoNotParseReadAsDefault) {
    WriteFileBytes(path,
                   "[Settings]\nPort=twenty\nRefresh=99999999999\nA=\nB=12x\nPassword=zz\nC=-2147483648\n"
                   "D=4294967295\n");
    EXPECT_EQ(file.ReadInt("Settings", "Port", 21), 21);
    EXPECT_EQ(file.ReadInt("Settings", "Refresh", 300), 300);
    EXPECT_EQ(file.ReadInt("Settings", "A", 7), 7);
    EXPECT_EQ(file.ReadInt("Settings", "B", 7), 7);
    EXPECT_EQ(file.ReadBytes("Settings", "Password", "d"), "d");
    EXPECT_EQ(file.ReadInt("Settings", "C", 0), INT32_MIN);
    EXPECT_EQ(file.ReadInt("Settings", "D", 0), -1);
}

TEST_F(SettingsFileTest, TextAndBytesRoundTripEveryByte) {
    std::string text;
    for (int c = 1; c < 256; ++c) text += static_cast<char>(c);
    const std::string samples[] = {text, " lead and trail ", "\\x41 not an escape", "a\\", "\t", "", "C:\\dir\\x.htm"};
    for (const std::string& s : samples) {
        ASSERT_TRUE(file.WriteText("Settings", "Template", s));
        EXPECT_EQ(file.ReadText("Settings", "Template", "?"), s);
    }
    std::string bytes;
    for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
    ASSERT_TRUE(file.WriteBytes("Settings", "Password", bytes));
    EXPECT_EQ(file.ReadBytes("Settings", "Password", ""), bytes);
    // One line per value, whatever it holds.
    std::string data = ReadFileBytes(path);
    EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 3);
}

TEST_F(SettingsFileTest, HandEditedJunkIsKeptAndReadAroundIt) {
    const std::string original =
        "# my notes\n"
        "garbage line without equals\n"
        "[Settings]\n"
        "  FTPSite = example.org  \n"
        "=novalue\n"
        "; comment\n"
        "port=2121\n"
        "PORT=2222\n"
        "[broken\n";
    WriteFileBytes(path, original);
    EXPECT_EQ(file.ReadText("Settings", "FTPSite", ""), "example.org");
    EXPECT_EQ(file.ReadInt("Settings", "Port", 21), 2222);  // the last spelling in the file counts
    ASSERT_TRUE(file.WriteText("Settings", "User", "me"));
    EXPECT_EQ(ReadFileBytes(path),
              "# my notes\ngarbage line without equals\n[Settings]\n  FTPSite = example.org  \n=novalue\n; comment\n"
              "port=2121\nPORT=2222\n[broken\nUser=me\n");
}

TEST_F(SettingsFileTest, FileIsPrivate) {
    ASSERT_TRUE(file.WriteInt("Settings", "Port", 1));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsFileTest, UnreadableFileIsNeverReplaced) {
    if (::geteuid() == 0) {
        // root reads anything; a folder in place of the file is unreadable as a file for everyone.
        ::mkdir(path.c_str(), 0700);
        EXPECT_FALSE(file.WriteInt("Settings", "Port", 1));
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(file.ReadInt("Settings", "Port", 21), 21);
        return;
    }
    ASSERT_TRUE(file.WriteInt("Settings", "Port", 2121));
    ::chmod(path.c_str(), 0);
    EXPECT_FALSE(file.WriteInt("Settings", "Refresh", 1));
    EXPECT_EQ(file.ReadInt("Settings", "Port", 21), 21);
    ::chmod(path.c_str(), 0600);
    EXPECT_EQ(ReadFileBytes(path), "[Settings]\nPort=2121\n");
}

TEST_F(SettingsFileTest, ConcurrentWritersFromThreadsAndProcessesKeepEveryValue) {
    const int kEach = 40;
    auto writer = [&](const std::string& prefix) {
        CSettingsFile own(path);
        for (int i = 0; i < kEach; ++i) own.WriteInt("Settings", prefix + std::to_string(i), i);
    };
    pid_t child = ::fork();
    if (child == 0) {
        writer("proc");
        ::_exit(0);
    }
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const char* prefix : {"a", "b", "proc"})
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(file.ReadInt("Settings", prefix + std::to_string(i), -1), i) << prefix << i;
}

TEST_F(SettingsFileTest, ProcessKilledWhileWritingLeavesOldFileWhole) {
    ASSERT_TRUE(file.WriteText("Settings", "FTPSite", "old"));
    const std::string before = ReadFileBytes(path);
    for (int round = 0; round < 20; ++round) {
        pid_t child = ::fork();
        if (child == 0) {
            CSettingsFile own(path);
            std::string big(1 << 20, 'x');
            for (;;) own.WriteText("Settings", "Big", big);
        }
        ::usleep(static_cast<useconds_t>(2000 + round * 1500));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Either the old file or a complete new one, never a torn one.
        EXPECT_EQ(file.ReadText("Settings", "FTPSite", ""), "old");
        std::string big = file.ReadText("Settings", "Big", "");
        EXPECT_TRUE(big.empty() || big.size() == (1u << 20)) << big.size();
    }
    // The writer's lock died with it: the next write goes through.
    EXPECT_TRUE(file.WriteText("Settings", "FTPSite", "new"));
    EXPECT_NE(before, ReadFileBytes(path));
}

}  // namespace
