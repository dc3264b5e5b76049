#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

constexpr int kPollMs = 100;

// The child's status once it has ended; nullopt while it runs. Retries after interruptions.
std::optional<int> Reap(pid_t pid, bool wait, std::string& error, bool& failed) {
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, wait ? 0 : WNOHANG);
        if (r == pid) return status;
        if (r == 0) return std::nullopt;
        if (errno == EINTR) continue;
        error = std::strerror(errno);
        failed = true;
        return std::nullopt;
    }
}

// Sleeps until the child may have ended or kPollMs passed: a pidfd wakes at the exit itself where the
// kernel has one.
void WaitAWhile(int pidfd) {
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        ::poll(&p, 1, kPollMs);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The C library keeps a few signals for itself and will not set them; a program that started us may have left
// them ignored all the same (posix_spawn does), and ignored signals stay ignored across exec.
void ResetReservedSignal(int signal) {
#ifdef SYS_rt_sigaction
    unsigned long byDefault[8] = {};  // the kernel's sigaction: handler SIG_DFL, no flags, empty mask
    ::syscall(SYS_rt_sigaction, signal, byDefault, nullptr, NSIG / 8);
#else
    (void)signal;
#endif
}

// Starts "/bin/sh -c commandLine" as it should start whatever relaymarkd blocks or ignores: an empty signal
// mask, every signal at its default (posix_spawn would leave the C library's own signals ignored), and a
// process group of its own so that a stop reaches everything it starts. The pid, or -1 with errno set.
pid_t StartShell(const std::string& commandLine) {
    const char* argv[] = {"/bin/sh", "-c", commandLine.c_str(), nullptr};
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return -1;
    // No handler of ours may run in the child before exec: everything stays blocked until then.
    sigset_t all, none, saved;
    sigfillset(&all);
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved);
    pid_t pid = ::fork();
    if (pid == 0) {
        struct sigaction byDefault = {};
        byDefault.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal)
            if (::sigaction(signal, &byDefault, nullptr) != 0) ResetReservedSignal(signal);
        ::setpgid(0, 0);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve("/bin/sh", const_cast<char* const*>(argv), environ);
        int error = errno;
        ssize_t ignored = ::write(report[1], &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }
    int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ::close(report[1]);
    int execError = 0;
    if (pid > 0) {
        ssize_t n;
        while ((n = ::read(report[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
        }
        if (n == static_cast<ssize_t>(sizeof execError)) {
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        } else {
            execError = 0;
        }
    }
    ::close(report[0]);
    if (pid < 0) errno = execError ? execError : forkError;
    return pid;
}

}  // namespace

std::optional<int> RunShellCommand(const std::string& commandLine, std::string& error, const std::atomic<bool>* stop) {
    pid_t pid = StartShell(commandLine);
    if (pid < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    bool failed = false;
    std::optional<int> status;
    if (!stop) {
        status = Reap(pid, true, error, failed);
    } else {
#ifdef SYS_pidfd_open
        int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
        int pidfd = -1;
#endif
        std::optional<std::chrono::steady_clock::time_point> killAt;
        while (!(status = Reap(pid, false, error, failed)) && !failed) {
            if (!killAt && *stop) {
                ::kill(-pid, SIGTERM);
                killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopGraceMs);
            } else if (killAt && std::chrono::steady_clock::now() >= *killAt) {
                ::kill(-pid, SIGKILL);
                status = Reap(pid, true, error, failed);
                break;
            }
            WaitAWhile(pidfd);
        }
        if (pidfd >= 0) ::close(pidfd);
    }
    if (!status) return std::nullopt;
    return DecodeStatus(*status);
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
