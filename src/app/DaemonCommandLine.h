// relaymarkd's command line: the run modes and the settings commands.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

class CSettingsStore;
class CSettingsSnapshot;

struct CDaemonCommand {
    enum Mode { Run, Once, Set, Get, List, Status, Help, Version } mode = Run;
    std::vector<std::pair<std::string, std::string>> pairs;  // --set
    bool valueFromInput = false;                             // --set NAME: one pair, its value still to be read
    std::string name;                                        // --get
    std::string instance;
};

// Parses argv[1..]; on a usage error returns false with a one-line message in error.
bool ParseDaemonCommandLine(const std::vector<std::string>& args, CDaemonCommand& command, std::string& error);

// "--set NAME": reads the value, one line of standard input (without echo on a terminal), into the pair and
// checks it; false with a one-line message in error.
bool ReadSetValueFromInput(CDaemonCommand& command, std::string& error);

// True when the instance's settings can be read (a missing file can: it holds the defaults), with them in
// snapshot when one is given; otherwise says why on err.
bool SettingsReadable(const CSettingsStore& store, std::ostream& err, CSettingsSnapshot* snapshot = nullptr);

// The settings commands. Return the exit status; messages go to out and err.
int RunSetCommand(const CDaemonCommand& command, std::ostream& out, std::ostream& err);
int RunGetCommand(const CDaemonCommand& command, std::ostream& out, std::ostream& err);
int RunListCommand(const CDaemonCommand& command, std::ostream& out, std::ostream& err);
// The current address and what each method carries; 0 when every enabled method carries the address.
int RunStatusCommand(const CDaemonCommand& command, std::ostream& out, std::ostream& err);

void PrintDaemonUsage(std::ostream& out);
