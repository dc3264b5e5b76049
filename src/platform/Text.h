// Small text and file helpers shared by every layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// A text from outside made fit for one line of the log or of the progress list: CR, LF and TAB become
// blanks; other C0 controls, DEL and the C1 controls (raw bytes 0x80-0x9F that are not part of a UTF-8
// sequence, and U+0080-U+009F written in UTF-8) become "?". Well-formed UTF-8 and other bytes pass as they
// are, so text in a legacy 8-bit code page stays legible. The userinfo of every URL is masked.
std::string CleanOutputText(std::string_view text);

// "scheme://user:password@host" becomes "scheme://********@host", wherever it stands in the text; so does
// "user:password@host" right after a quote.
std::string MaskUrlUserinfo(std::string_view text);

// Every occurrence of each non-empty secret replaced by "********"; longer secrets first.
std::string MaskSecrets(std::string_view text, std::vector<std::string> secrets);
