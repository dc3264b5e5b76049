// The log's and the progress list's formatters on hostile text: every line is one line, carries no control
// character a terminal would act on (C0, DEL, C1 raw or in UTF-8), no password given to the sink and no
// userinfo of a URL; cleaning twice changes nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "engine/ProgressLine.h"
#include "log/Log.h"
#include "platform/Text.h"

namespace {

// The code point of the well-formed UTF-8 sequence at text[i] and its length; length 0 when there is none.
// Written apart from the cleaner, from RFC 3629's table.
uint32_t DecodeUtf8(std::string_view text, size_t i, size_t& length) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    unsigned char c = byte(0);
    length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (length == 0 || text.size() - i < length) return length = 0;
    uint32_t cp = c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return length = 0;
        cp = cp << 6 | (byte(k) & 0x3F);
    }
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) length = 0;
    return cp;
}

// No byte a terminal would take for a control, and no line end.
void CheckQuiet(std::string_view line) {
    for (size_t i = 0; i < line.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        FUZZ_CHECK_MSG(c >= 0x20 && c != 0x7F, "control 0x%02x at %zu", c, i);
        if (c < 0x80) continue;
        size_t length = 0;
        uint32_t cp = DecodeUtf8(line, i, length);
        if (length == 0) {
            FUZZ_CHECK_MSG(c >= 0xA0, "raw C1 0x%02x at %zu", c, i);
            continue;
        }
        FUZZ_CHECK_MSG(cp >= 0xA0, "C1 U+%04x at %zu", cp, i);
        i += length - 1;
    }
}

bool IsSchemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// After "scheme://", whatever stands before an "@" (up to a blank or a quote) is the mask.
void CheckNoUserinfo(std::string_view text) {
    for (size_t sep = text.find("://"); sep != std::string_view::npos; sep = text.find("://", sep + 1)) {
        if (sep == 0 || !IsSchemeChar(text[sep - 1])) continue;
        size_t start = sep + 3, end = start;
        while (end < text.size() && static_cast<unsigned char>(text[end]) > 0x20 && text[end] != '"' &&
               text[end] != '\'' && text[end] != '<' && text[end] != '>' && text[end] != '`' && text[end] != 0x7F)
            ++end;
        std::string_view authority = text.substr(start, end - start);
        size_t at = authority.rfind('@');
        if (at == std::string_view::npos || at == 0) continue;
        FUZZ_CHECK_MSG(authority.substr(0, at).find_first_not_of('*') == std::string_view::npos, "userinfo shown: %.*s",
                       static_cast<int>(at), authority.data());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::string secret = in.ConsumeRandomLengthString(32);
    auto level = static_cast<LogLevel>(in.ConsumeIntegralInRange<int>(0, 2));
    std::string text = in.ConsumeRemainingBytesAsString();

    std::string clean = CleanOutputText(text);
    CheckQuiet(clean);
    CheckNoUserinfo(clean);
    FUZZ_CHECK(CleanOutputText(clean) == clean);

    // The log: one line, CR LF at its end and nowhere else.
    std::string line = FormatLogLine(text, level);
    FUZZ_CHECK(line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0);
    CheckQuiet(std::string_view(line).substr(0, line.size() - 2));

    // A progress line, as the sink makes it and as the window shows it.
    std::string progress = CleanProgressText(text, {secret});
    CheckQuiet(progress);
    CheckQuiet(FormatProgressLine(progress));
    std::string masked = MaskSecrets(text, {secret});
    if (!secret.empty() && secret.find('*') == std::string::npos) FUZZ_CHECK(masked.find(secret) == std::string::npos);
    return 0;
}
