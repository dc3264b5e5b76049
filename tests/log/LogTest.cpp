/*
 * Tests the logger: under a fixed clock and the UTC zone, lines from WriteLog reach the file named
 * by InitLog in one fixed CR LF format and the file is created with mode 0600. Rotation copies the
 * log to its ".OLD.LOG" name once it grows past InitLog's first argument times 1024 bytes, links
 * at either name are never written through, a missing folder only loses lines, and two threads
 * never interleave. SetUp and TearDown reset the log and the clock, so each test starts
 * uninitialized.
 */
#include "log/Log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "fixtures/TempDir.h"
#include "platform/Clock.h"

namespace {

class LogTest : public ::testing::Test {
protected:
    // The UTC zone and the fixed time source give every line the same known timestamp;
    // ResetLogForTesting clears whatever the previous test initialized.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        SetTimeSourceForTesting([] { return std::chrono::system_clock::time_point(std::chrono::seconds(1796569793)); });
        ResetLogForTesting();
    }
    void TearDown() override {
        // Restores the real clock so later tests in the binary are not pinned to the fixed
        // instant.
        SetTimeSourceForTesting(nullptr);
        ResetLogForTesting();
    }
    CTempDir dir;
    // dir is declared before path, so it exists when this initializer builds the file name.
    std::string path = dir.File("relaymark.log");
};

TEST_F(LogTest, LineFormatLevelsAndNbsp) {
    // Before InitLog a line is dropped and no file is created.
    WriteLog("before init", LogInfo);
    EXPECT_FALSE(FileExists(path));
    InitLog(1000, path);
    // The file only appears on the first write, and then with mode 0600 as checked below.
    EXPECT_FALSE(FileExists(path));  // InitLog does not touch the file
    WriteLog("Starting Relaymark", LogInfo);
    WriteLog("careful", LogWarning);
    WriteLog("Failed to find Web Address...", LogError);
    // Debug lines are not written.
    WriteLog("never written", LogDebug);
    // Each "&nbsp;" is removed entirely, so "a&nbsp;b&nbsp;&nbsp;c" becomes "abc", and the text is
    // not used as a format string, so "100% %s" stays literal.
    WriteLog("a&nbsp;b&nbsp;&nbsp;c 100% %s", LogInfo);
    // A server's reply can neither add a line of its own nor send a terminal escape.
    WriteLog("reply\r\n[Sun, 06 Dec 2026 15:09:53] INFO: forged\n\x1b[31mred\x9b", LogInfo);
    // In the reply, CR LF becomes two spaces, the bare LF one space, and the ESC and 0x9B bytes
    // each become '?', so the forged header stays inside the same physical line.
    EXPECT_EQ(ReadFileBytes(path),
              "[Sun, 06 Dec 2026 15:09:53] INFO: Starting Relaymark\r\n"
              "[Sun, 06 Dec 2026 15:09:53] WARNING: careful\r\n"
              "[Sun, 06 Dec 2026 15:09:53] ERROR: Failed to find Web Address...\r\n"
              "[Sun, 06 Dec 2026 15:09:53] INFO: abc 100% %s\r\n"
              "[Sun, 06 Dec 2026 15:09:53] INFO: reply  [Sun, 06 Dec 2026 15:09:53] INFO: forged ?[31mred?\r\n");
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    // lstat checks the file itself, not a link's target.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A link planted under the log's name or its older generation's never makes us write into its target.
TEST_F(LogTest, LinksInTheLogsPlaceAreNeverFollowed) {
    const std::string victim = dir.File("victim"), old = dir.File("relaymark.OLD.LOG");
    const struct {
        const char* name;
        std::string link;
        std::string logBefore;  // the log's content when it is no link
    } cases[] = {
        {"the log", path, ""},
        {"the older generation, at rotation", old, std::string(1024001, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        ::unlink(old.c_str());
        WriteFileBytes(victim, "precious");
        if (!c.logBefore.empty()) WriteFileBytes(path, c.logBefore);
        // The link is planted after any plain log content is written and before InitLog, so the
        // logger meets it on its first write.
        ASSERT_EQ(::symlink(victim.c_str(), c.link.c_str()), 0);
        InitLog(1000, path);
        WriteLog("line", LogInfo);
        EXPECT_EQ(ReadFileBytes(victim), "precious");
        struct stat st {};
        ASSERT_EQ(::lstat(c.link.c_str(), &st), 0);
        if (c.link == old) {
            // The older generation took the log's place; the link is gone, its target untouched.
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(ReadFileBytes(old), c.logBefore);
            EXPECT_EQ(ReadFileBytes(path), "[Sun, 06 Dec 2026 15:09:53] INFO: line\r\n");
        } else {
            // The link at the log's name is left in place and nothing was written through it.
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
    }
}

// InitLog(1000) gives a limit of 1000 × 1024 = 1024000 bytes; a file at exactly that size is kept
// and grows by one line, and only a file beyond it rotates.
TEST_F(LogTest, RotatesOnlyBeyondTheLimit) {
    InitLog(1000, path);
    const std::string line = "[Sun, 06 Dec 2026 15:09:53] INFO: x\r\n";
    WriteFileBytes(dir.File("relaymark.OLD.LOG"), "previous generation");
    WriteFileBytes(path, std::string(1024000, 'a'));  // exactly at the limit: kept
    WriteLog("x", LogInfo);
    EXPECT_EQ(ReadFileBytes(path).size(), 1024000 + line.size());
    EXPECT_EQ(ReadFileBytes(dir.File("relaymark.OLD.LOG")), "previous generation");

    WriteLog("y", LogInfo);  // now beyond: copied, emptied, then this line
    EXPECT_EQ(ReadFileBytes(path), "[Sun, 06 Dec 2026 15:09:53] INFO: y\r\n");
    // The old generation is replaced by the whole previous log, including the line written at the
    // limit.
    EXPECT_EQ(ReadFileBytes(dir.File("relaymark.OLD.LOG")), std::string(1024000, 'a') + line);

    WriteFileBytes(path, std::string(1024001, 'b'));  // one byte over
    WriteLog("z", LogInfo);
    EXPECT_EQ(ReadFileBytes(path), "[Sun, 06 Dec 2026 15:09:53] INFO: z\r\n");
    // One byte over is enough: the old generation receives all 1024001 bytes, and the log holds
    // only the new line.
    EXPECT_EQ(ReadFileBytes(dir.File("relaymark.OLD.LOG")).size(), 1024001u);
}

// ".OLD.LOG" replaces the last extension of the file name; a file name with no dot gives "", even
// when a folder on the path has one.
TEST_F(LogTest, RotatedNames) {
    EXPECT_EQ(RotatedLogName("./relaymark.log"), "./relaymark.OLD.LOG");
    EXPECT_EQ(RotatedLogName("./relaymark.home.log"), "./relaymark.home.OLD.LOG");
    EXPECT_EQ(RotatedLogName("./relaymark"), "");
    EXPECT_EQ(RotatedLogName("/var/x.d/log"), "");
}

// The limit is 1 × 1024 bytes, so 1025 bytes rotate; with no rotated name the file is only emptied
// before the new line.
TEST_F(LogTest, FileWithoutDotIsEmptiedWithoutCopy) {
    std::string plain = dir.File("logfile");
    InitLog(1, plain);
    WriteFileBytes(plain, std::string(1025, 'a'));
    WriteLog("fresh", LogInfo);
    EXPECT_EQ(ReadFileBytes(plain), "[Sun, 06 Dec 2026 15:09:53] INFO: fresh\r\n");
}

// A write into a missing folder creates nothing and reports nothing; each later write tries to
// open the file again.
TEST_F(LogTest, UnwritableFolderLosesLineSilentlyAndNextLineTriesAgain) {
    std::string sub = dir.File("logs");
    std::string file = sub + "/relaymark.log";
    InitLog(1000, file);
    WriteLog("lost", LogInfo);  // folder missing
    EXPECT_FALSE(FileExists(file));
    ::mkdir(sub.c_str(), 0700);
    WriteLog("kept", LogInfo);
    EXPECT_EQ(ReadFileBytes(file), "[Sun, 06 Dec 2026 15:09:53] INFO: kept\r\n");
}

TEST_F(LogTest, TwoThreadsNeverInterleave) {
    // A limit of 100000 × 1024 bytes is far above the 400 lines of about 3040 bytes each, so no
    // rotation happens during the run.
    InitLog(100000, path);
    const std::string a(3000, 'A'), b(3000, 'B');
    auto writer = [](const std::string& text) {
        for (int i = 0; i < 200; ++i) WriteLog(text, LogInfo);
    };
    std::thread t1(writer, a), t2(writer, b);
    t1.join();
    t2.join();
    std::string data = ReadFileBytes(path);
    std::regex whole("\\[Sun, 06 Dec 2026 15:09:53\\] INFO: (A{3000}|B{3000})\r\n");
    size_t lines = 0;
    for (size_t pos = 0; pos < data.size(); ++lines) {
        size_t end = data.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        // Each piece, CR LF included, must be one whole line from a single writer.
        ASSERT_TRUE(std::regex_match(data.substr(pos, end + 2 - pos), whole)) << "line " << lines;
        pos = end + 2;
    }
    EXPECT_EQ(lines, 400u);
}

}  // namespace
