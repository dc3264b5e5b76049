// relaymarkd: the engine without a window, for servers and scripts.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleWindow.h"
#include "DaemonCommandLine.h"
#include "engine/Main.h"

namespace {

#ifdef RELAYMARKD_TEST_BUILD
// Only relaymarkd-test, the build the long-running tests start, reads RELAYMARK_TEST_TIMING
// ("TICK_MS,CONNECT_S,STALL_S[,REQUEST_S]"): they go through hundreds of passes and hung servers in seconds.
void ApplyTestTiming(CEngineOptions& options) {
    const char* timing = std::getenv("RELAYMARK_TEST_TIMING");
    long tick = 0, connect = 0, stall = 0, request = 0;
    if (!timing || std::sscanf(timing, "%ld,%ld,%ld,%ld", &tick, &connect, &stall, &request) < 3) return;
    if (tick > 0) options.tick = std::chrono::milliseconds(tick);
    if (connect > 0) options.timeouts.connectSeconds = connect;
    if (stall > 0) options.timeouts.stallSeconds = stall;
    if (request > 0) options.timeouts.requestSeconds = request;
}
#endif

// SIGTERM and SIGINT are taken by one thread and turned into the orderly stop; SIGHUP, as daemons have it,
// into a reload of the settings.
int RunEngine(const CDaemonCommand& command) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Defaults in place of settings that cannot be read would contact servers the user never chose.
    if (!SettingsReadable(CSettingsStore(SectionNameFor(command.instance)), std::cerr)) return 1;

    CConsoleWindow window(std::cout);
    CEngineOptions options;
    options.startRunning = true;
#ifdef RELAYMARKD_TEST_BUILD
    ApplyTestTiming(options);
#endif
    CMain engine(window, SectionNameFor(command.instance), CSettingsFile::DefaultPath(), options);

    // The thread sleeps until a stop signal comes, or until the run is over and the main thread sends it
    // one itself: it never wakes while idle, and --once exits as soon as its pass is done.
    std::atomic<bool> done{false};
    std::thread signalThread([&] {
        for (;;) {
            int signal = sigwaitinfo(&stopSignals, nullptr);
            if (done) return;
            if (signal == SIGHUP) {
                engine.ReportProgress("Signal Hangup - the settings are read again");
                engine.RequestReload();
            } else if (signal > 0) {
                window.CancelCountdown();
                engine.RequestTerminate();
                return;
            }
        }
    });

    int status = 0;
    if (command.mode == CDaemonCommand::Once) {
        status = engine.RunOnce() ? 0 : 1;
        if (engine.TerminateRequested()) {
            engine.ReportProgress("Terminating");
            status = 0;
        }
    } else {
        engine.Initialise();
        window.WaitUntilFinished();
        engine.WaitForMonitor();
    }
    done = true;
    pthread_kill(signalThread.native_handle(), SIGTERM);
    signalThread.join();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that went away (relaymarkd --once | head -1) ends the progress lines, not the pass.
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    CDaemonCommand command;
    std::string error;
    if (!ParseDaemonCommandLine(args, command, error)) {
        std::cerr << "relaymarkd: " << error << " (see relaymarkd --help)\n";
        return 2;
    }
    switch (command.mode) {
        case CDaemonCommand::Help:
            PrintDaemonUsage(std::cout);
            return 0;
        case CDaemonCommand::Version:
            std::cout << "relaymarkd " << RELAYMARK_VERSION << "\n";
            return 0;
        case CDaemonCommand::Set:
            if (command.valueFromInput && !ReadSetValueFromInput(command, error)) {
                std::cerr << "relaymarkd: " << error << "\n";
                return 2;
            }
            return RunSetCommand(command, std::cout, std::cerr);
        case CDaemonCommand::Get:
            return RunGetCommand(command, std::cout, std::cerr);
        case CDaemonCommand::List:
            return RunListCommand(command, std::cout, std::cerr);
        case CDaemonCommand::Status:
            return RunStatusCommand(command, std::cout, std::cerr);
        case CDaemonCommand::Run:
        case CDaemonCommand::Once:
            return RunEngine(command);
    }
    return 0;
}
