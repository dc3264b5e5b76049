// relaymarkd's command line: the run modes and the settings commands.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

struct CDaemonCommand {
    enum Mode { Run, Once, Set, Get, List, Status, Help, Version } mode = Run;
    std::vector<std::pair<std::string, std::string>> pairs;  // --set
    std::string name;                                        // --get
    std::string instance;
};

// Parses argv[1..]; on a usage error returns false with a one-line message in error.
bool ParseDaemonCommandLine(const std::vector<std::string>& args, CDaemonCommand& command, std::string& error);

// The settings commands. Return the exit status; messages go to out and err.
int RunSetCommand(const CDaemonCommand& command, std::ostream& out, std::ostream& err);
int RunGetCommand(const CDaemonCommand& command, std::ostream& out, std::ostream& err);
int RunListCommand(const CDaemonCommand& command, std::ostream& out, std::ostream& err);
// The current address and what each method carries; 0 when every enabled method carries the address.
int RunStatusCommand(const CDaemonCommand& command, std::ostream& out, std::ostream& err);

void PrintDaemonUsage(std::ostream& out);
