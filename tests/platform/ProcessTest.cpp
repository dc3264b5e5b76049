#include "platform/Process.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
