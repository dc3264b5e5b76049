#include "engine/ProgressLine.h"

#include "platform/Clock.h"

std::string FormatProgressLine(const std::string& text) {
    std::string line = "[";
    line += FormatLocalTime(LocalNow(), "%H:%M:%S %d/%m/%Y");
    line += "] ";
    line += text;
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    return line;
}
