#include "Process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

std::optional<int> RunShellCommand(const std::string& commandLine, std::string& error) {
    const char* argv[] = {"/bin/sh", "-c", commandLine.c_str(), nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ);
    if (rc != 0) {
        error = std::strerror(rc);
        return std::nullopt;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = std::strerror(errno);
            return std::nullopt;
        }
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

bool RequestSystemRestart(std::string& error) {
    const char* custom = std::getenv("RELAYMARK_RESTART_COMMAND");
    std::string command = custom && *custom ? custom : "systemctl reboot -i";
    std::optional<int> code = RunShellCommand(command, error);
    if (!code) return false;
    if (*code != 0) {
        error = "'" + command + "' exited with code " + std::to_string(*code);
        return false;
    }
    return true;
}
