// Running the user's program and the system restart.
#pragma once

#include <atomic>
#include <optional>
#include <string>

// Runs "/bin/sh -c commandLine" and waits for it without a time limit. The program starts in a process group
// of its own with an empty signal mask and every signal at its default, whatever the caller blocks or
// ignores. Once *stop is set (when stop is given) the group gets SIGTERM, and SIGKILL if it has not ended
// within kStopGraceMs. Gives the exit code (128 + n for a child killed by signal n), or nullopt with the
// reason in error when it could not be started.
std::optional<int> RunShellCommand(const std::string& commandLine, std::string& error,
                                   const std::atomic<bool>* stop = nullptr);

// How long a stopped program may take to end before it is killed: short enough that the program's
// orderly stop still ends within 2 s.
constexpr int kStopGraceMs = 1500;

// Asks the system to restart: the command in RELAYMARK_RESTART_COMMAND when set, else
// "systemctl reboot -i". False with the reason in error when that failed.
bool RequestSystemRestart(std::string& error);
