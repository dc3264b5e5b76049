// Running the user's program and the system restart.
#pragma once

#include <optional>
#include <string>

// Runs "/bin/sh -c commandLine" and waits for it without a time limit. Gives the exit code (128 + n
// for a child killed by signal n), or nullopt with the reason in error when it could not be started.
std::optional<int> RunShellCommand(const std::string& commandLine, std::string& error);

// Asks the system to restart: the command in RELAYMARK_RESTART_COMMAND when set, else
// "systemctl reboot -i". False with the reason in error when that failed.
bool RequestSystemRestart(std::string& error);
