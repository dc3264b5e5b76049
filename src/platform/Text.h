// Small text and file helpers shared by every layer.
#pragma once

#include <string>
#include <string_view>

// ASCII letters compared without regard to case, whatever the locale; other bytes exactly.
inline bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The text without the given characters at either end.
std::string Trim(std::string_view text, std::string_view blanks = " \t\r\n");

// Two hexadecimal digits for a byte, appended.
void AppendHex(std::string& out, unsigned char byte, bool upper = false);

// Writes all of data, going on after interruptions; false on any other failure.
bool WriteAll(int fd, std::string_view data);
