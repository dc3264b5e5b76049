// How a progress line is shown, in the window's list and on relaymarkd's standard output alike.
#pragma once

#include <string>

// "[%H:%M:%S %d/%m/%Y] text" with the local time now; line breaks become blanks, so a line stays one line.
std::string FormatProgressLine(const std::string& text);
