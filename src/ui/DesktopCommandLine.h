// The desktop program's command line: --help, --version, --minimized, and the instance name made of
// every other argument.
#pragma once

#include <ostream>
#include <string>
#include <vector>

struct CDesktopCommand {
    bool help = false;
    bool version = false;
    bool minimized = false;  // start hidden in the notification area
    std::string instance;    // trimmed, lower-cased, words joined by one blank
    std::string error;       // why the instance name cannot be used (a usage error); empty when it can
};

CDesktopCommand ParseDesktopCommandLine(const std::vector<std::string>& args);
void PrintDesktopUsage(std::ostream& out);
