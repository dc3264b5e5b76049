// The template rendering done the slow, obvious way, as the yardstick for the one-pass RenderTemplate:
// one pass per "</head>" or marker, each searching a freshly lower-cased copy of what is left.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <utility>

#include "publish/Template.h"

// Each pass lower-cases the whole rest, so the work grows with the square of the page; address6
// defaults to empty, so an "<address6>" marker then renders as nothing.
inline std::string ReferenceRender(std::string_view bytes, const std::string& address, const std::string& date,
                                   const std::string& time, const std::string& address6 = {}) {
    const std::string meta(kTemplateMetaBlock);
    // Only the bytes before the first NUL are rendered; with no NUL, find gives npos and substr
    // keeps everything.
    std::string remaining(bytes.substr(0, bytes.find('\0')));
    std::string out;
    while (!remaining.empty()) {
        std::string lower = remaining;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Any "</head>" left wins over markers, so markers before the last one are copied as they
        // stand: for "<Date></HEAD>x<time>" the first pass emits "<Date>" and the meta block, the
        // second "x" and time. Lower-casing keeps every length, so positions found in lower hold
        // in remaining.
        size_t head = lower.find("</head>");
        if (head != std::string::npos) {
            out += remaining.substr(0, head);
            out += meta;
            remaining.erase(0, head + 7);
            continue;
        }
        const std::pair<const char*, const std::string*> markers[] = {
            {"<address>", &address}, {"<address6>", &address6}, {"<date>", &date}, {"<time>", &time}};
        size_t best = std::string::npos;
        size_t bestLength = 0;
        const std::string* value = nullptr;
        for (const auto& [marker, v] : markers) {
            size_t p = lower.find(marker);
            if (p < best) {
                best = p;
                bestLength = std::string_view(marker).size();
                value = v;
            }
        }
        if (best == std::string::npos) {
            out += remaining;
            remaining.clear();
        } else {
            out += remaining.substr(0, best) + *value;
            remaining.erase(0, best + bestLength);
        }
    }
    return out;
}
