// relaymarkd: the engine without a window, for servers and scripts.
#include <iostream>
#include <string>
#include <vector>

#include "DaemonCommandLine.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    CDaemonCommand command;
    std::string error;
    if (!ParseDaemonCommandLine(args, command, error)) {
        std::cerr << "relaymarkd: " << error << " (see relaymarkd --help)\n";
        return 2;
    }
    switch (command.mode) {
        case CDaemonCommand::Help: PrintDaemonUsage(std::cout); return 0;
        case CDaemonCommand::Version: std::cout << "relaymarkd " << RELAYMARK_VERSION << "\n"; return 0;
        case CDaemonCommand::Set: return RunSetCommand(command, std::cout, std::cerr);
        case CDaemonCommand::Get: return RunGetCommand(command, std::cout, std::cerr);
        case CDaemonCommand::List: return RunListCommand(command, std::cout, std::cerr);
        case CDaemonCommand::Run:
        case CDaemonCommand::Once:
            std::cerr << "relaymarkd: monitoring is not available in this build yet\n";
            return 1;
    }
    return 0;
}
