/*
 * Parses release-check replies and version texts, and decides when the next check is due. A
 * version text is split at its dots and each part is read with Atol. VersionNumber folds the parts
 * into one number, while CompareVersions compares them part by part.
 */
#include "ReleaseCheck.h"

#include <cmath>
#include <vector>

namespace {

// atol: leading blanks, an optional sign, digits; stops at anything else.
long Atol(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    // A lone sign with no digits after it gives 0, as atol does.
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    unsigned long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + static_cast<unsigned long>(s[i] - '0');
        if (v > 0x7fffffffUL) v = 0x7fffffffUL;  // saturate instead of overflowing
    }
    return negative ? -static_cast<long>(v) : static_cast<long>(v);
}

std::vector<long> Components(std::string_view version) {
    std::vector<long> parts;
    size_t start = 0;
    for (;;) {
        // Every dot yields a part, and an empty part reads as 0: "1..3" gives {1, 0, 3} and ""
        // gives {0}.
        size_t dot = version.find('.', start);
        parts.push_back(Atol(version.substr(start, dot == std::string_view::npos ? dot : dot - start)));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

std::optional<std::string> Between(std::string_view text, std::string_view open, std::string_view close) {
    size_t a = text.find(open);
    if (a == std::string_view::npos) return std::nullopt;
    a += open.size();
    size_t b = text.find(close, a);
    if (b == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(a, b - a));
}

}  // namespace

std::string ProductVersionText() { return RELAYMARK_VERSION; }

uint32_t VersionNumber(std::string_view version) {
    uint32_t value = 0;
    std::string component;
    for (size_t i = 0; i < version.size(); ++i) {
        char c = version[i];
        if (c != '.') component += c;
        // A part is folded in at each dot and at the last character: "1.2.3" gives
        // (1*1000+2)*1000+3 = 1002003. A trailing dot adds a 0 part, so "1.2." gives 1002000, and
        // an empty text gives 0.
        if (c == '.' || i + 1 == version.size()) {
            value = value * 1000u + static_cast<uint32_t>(Atol(component));
            component.clear();
        }
    }
    return value;
}

int CompareVersions(std::string_view a, std::string_view b) {
    std::vector<long> x = Components(a), y = Components(b);
    for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        // Missing parts count as 0, so "1.2" equals "1.2.0". Parts compare as numbers, so "1.10"
        // is above "1.9".
        long l = i < x.size() ? x[i] : 0, r = i < y.size() ? y[i] : 0;
        if (l != r) return l < r ? -1 : 1;
    }
    return 0;
}

CReleaseNotes ParseReleaseNotes(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    return {Between(text, "<currentversion>", "</currentversion>"), Between(text, "<url>", "</url>")};
}

bool IsReleaseCheckDue(std::optional<std::chrono::system_clock::time_point> lastCheck,
                       std::chrono::system_clock::time_point now) {
    if (!lastCheck) return true;
    using namespace std::chrono;
    double ms = static_cast<double>(duration_cast<milliseconds>(now - *lastCheck).count());
    // Rounding to the second makes 3599.5 s count as 3600 s, which is one hour. Taken modulo 24,
    // an elapsed 25 hours is due, but exactly 24 hours or 30 minutes is not.
    long long seconds = std::llround(ms / 1000.0);
    long long hours = (seconds / 3600) % 24;  // the hours part of a span, negative when the clock went back
    return hours > 0;
}
