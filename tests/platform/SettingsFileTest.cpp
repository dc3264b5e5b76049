#include "platform/SettingsFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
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

// Anything but a regular file of at most 1 MiB is unreadable, with the reason; it is never replaced by a
// file holding only the values written, and a FIFO does not hang the read.
TEST_F(SettingsFileTest, UnreadableKindsSayWhyAndAreNeverReplaced) {
    const struct {
        const char* kind;
        std::function<void()> make;
        const char* reason;
    } kinds[] = {
        {"a folder", [&] { ::mkdir(path.c_str(), 0700); }, "Is a directory"},
        {"a FIFO", [&] { ::mkfifo(path.c_str(), 0600); }, "not a regular file"},
        {"a link to /dev/zero", [&] { ::symlink("/dev/zero", path.c_str()); }, "not a regular file"},
        {"larger than 1 MiB", [&] { WriteFileBytes(path, "[Settings]\nPort=1\n" + std::string(1 << 20, '#')); },
         "larger than 1 MiB"},
        {"a link to itself", [&] { ::symlink(path.c_str(), path.c_str()); }, "Too many levels of symbolic links"},
        {"unreadable for us",
         [&] {
             WriteFileBytes(path, "[Settings]\nPort=2121\n");
             ::chmod(path.c_str(), 0);
         },
         "Permission denied"},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        if (std::string(k.reason) == "Permission denied" && ::geteuid() == 0) continue;  // root reads anything
        ::rmdir(path.c_str());
        ::unlink(path.c_str());
        k.make();
        struct stat before {};
        ::lstat(path.c_str(), &before);
        CSettingsSection section = file.ReadSection("Settings");
        EXPECT_EQ(section.status, CSettingsSection::Status::Unreadable);
        EXPECT_EQ(section.reason, k.reason);
        EXPECT_FALSE(file.WriteInt("Settings", "Port", 1));
        EXPECT_EQ(file.LastError(), k.reason);
        struct stat after {};
        ::lstat(path.c_str(), &after);
        EXPECT_EQ(after.st_ino, before.st_ino);
        ::chmod(path.c_str(), 0600);
    }
    ::unlink(path.c_str());
    EXPECT_EQ(file.ReadSection("Settings").status, CSettingsSection::Status::Missing);
}

// A settings file kept elsewhere through a link is written where the link leads, beside its target; the
// link stays a link.
TEST_F(SettingsFileTest, LinkedFileIsWrittenThroughToItsTarget) {
    ::mkdir(dir.File("dotfiles").c_str(), 0700);
    const std::string target = dir.File("dotfiles/relaymark.conf");
    WriteFileBytes(target, "[Settings]\nPort=2121\n");
    ASSERT_EQ(::symlink("../dotfiles/relaymark.conf", path.c_str()), 0);
    ASSERT_TRUE(file.WriteText("Settings", "FTPSite", "example.org")) << file.LastError();
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFileBytes(target), "[Settings]\nPort=2121\nFTPSite=example.org\n");
    EXPECT_EQ(file.ReadText("Settings", "FTPSite", ""), "example.org");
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
            std::string big(1 << 19, 'x');
            for (;;) own.WriteText("Settings", "Big", big);
        }
        ::usleep(static_cast<useconds_t>(2000 + round * 1500));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Either the old file or a complete new one, never a torn one.
        EXPECT_EQ(file.ReadText("Settings", "FTPSite", ""), "old");
        std::string big = file.ReadText("Settings", "Big", "");
        EXPECT_TRUE(big.empty() || big.size() == (1u << 19)) << big.size();
    }
    // The writer's lock died with it: the next write goes through, and clears away the copies the killed
    // writers left; a file of the user's with a name alike stays.
    // (The kills above leave one now and then; this one is always there.)
    WriteFileBytes(path + ".tmp.k1lLed", "[Settings]\nFTPSite=torn");
    WriteFileBytes(path + ".backup", "mine");
    EXPECT_TRUE(file.WriteText("Settings", "FTPSite", "new"));
    EXPECT_NE(before, ReadFileBytes(path));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("sub")))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"relaymark.conf", "relaymark.conf.backup", "relaymark.conf.lock"}));
}

}  // namespace
