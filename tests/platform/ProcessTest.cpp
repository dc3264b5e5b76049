#include "platform/Process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "fixtures/Process.h"
#include "fixtures/TempDir.h"

TEST(ProcessTest, ExitCodesOfTheWholeCommandLine) {
    const struct {
        const char* command;
        int code;
    } cases[] = {
        {"true", 0},
        {"exit 3", 3},
        {"echo a | grep -q b", 1},  // the whole text goes to the shell
        {"kill -9 $$", 128 + 9},
        {"/no/such/program --flag", 127},
    };
    for (const auto& c : cases) {
        std::string error;
        std::optional<int> code = RunShellCommand(c.command, error);
        ASSERT_TRUE(code) << c.command << ": " << error;
        EXPECT_EQ(*code, c.code) << c.command;
    }
}

TEST(ProcessTest, RestartGoesThroughTheInjectedCommand) {
    CTempDir dir;
    const std::string marker = dir.File("restarted");
    const char* saved = std::getenv("RELAYMARK_RESTART_COMMAND");
    std::string old = saved ? saved : "";
    ::setenv("RELAYMARK_RESTART_COMMAND", ("touch '" + marker + "'").c_str(), 1);
    std::string error;
    EXPECT_TRUE(RequestSystemRestart(error)) << error;
    EXPECT_TRUE(FileExists(marker));

    ::setenv("RELAYMARK_RESTART_COMMAND", "exit 4", 1);
    EXPECT_FALSE(RequestSystemRestart(error));
    EXPECT_NE(error.find("4"), std::string::npos);
    ::setenv("RELAYMARK_RESTART_COMMAND", old.empty() ? "true" : old.c_str(), 1);
}

// A stop reaches the program's whole group at once; one that ignores SIGTERM is killed after the grace.
TEST(ProcessTest, AStopEndsTheProgramAndItsChildren) {
    CTempDir dir;
    const struct {
        const char* name;
        std::string command;
        int code;
    } cases[] = {
        {"ends on SIGTERM", "sleep 30 & echo $! > '" + dir.File("child") + "'; wait", 128 + SIGTERM},
        {"ignores SIGTERM", "trap '' TERM; sleep 30 & echo $! > '" + dir.File("child") + "'; wait", 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(dir.File("child").c_str());
        std::atomic<bool> stop{false};
        std::chrono::steady_clock::time_point stopped;
        std::thread stopper([&] {
            while (ReadFileBytes(dir.File("child")).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stopped = std::chrono::steady_clock::now();
            stop = true;
        });
        std::string error;
        std::optional<int> code = RunShellCommand(c.command, error, &stop);
        auto took = std::chrono::steady_clock::now() - stopped;
        stopper.join();
        ASSERT_TRUE(code) << error;
        EXPECT_EQ(*code, c.code);
        EXPECT_LT(took, std::chrono::milliseconds(kStopGraceMs + 450));
        // The program's own child went with it.
        EXPECT_TRUE(ProcessEnded(std::stoi(ReadFileBytes(dir.File("child"))), 1000));
    }
}
