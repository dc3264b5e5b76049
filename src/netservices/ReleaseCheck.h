// What the release check needs besides the fetch: tag parsing, version numbers, the hourly rule.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Product version of this build.
std::string ProductVersionText();

// Folds "a.b.c.d" into ((a*1000+b)*1000+c)*1000+d in unsigned 32-bit arithmetic; each component is
// read like atol.
uint32_t VersionNumber(std::string_view version);

// Compares version texts component by component (each read like atol, missing ones count 0); unlike
// VersionNumber it stays right for any number and size of components. <0, 0, >0.
int CompareVersions(std::string_view a, std::string_view b);

struct CReleaseNotes {
    std::optional<std::string> version;  // between the first "<currentversion>" and the "</currentversion>" after it
    std::optional<std::string> url;      // between the first "<url>" and the "</url>" after it
};
CReleaseNotes ParseReleaseNotes(std::string_view text);

// Due at the first check, and then once the whole hours within the day of the elapsed time (rounded
// to the second) are above 0.
bool IsReleaseCheckDue(std::optional<std::chrono::system_clock::time_point> lastCheck,
                       std::chrono::system_clock::time_point now);
