// Wall clock and local time for the whole program, with English day and month names whatever the
// locale. Tests replace the time source to pin the date.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

struct CLocalTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int weekday = 4;  // 0 = Sunday
    long gmtOffsetSeconds = 0;
    bool isDst = false;
};

using TimeSource = std::function<std::chrono::system_clock::time_point()>;

// Current wall-clock time; the injected source when one is set.
std::chrono::system_clock::time_point ClockNow();
void SetTimeSourceForTesting(TimeSource source);  // empty source restores the system clock

CLocalTime ToLocalTime(std::chrono::system_clock::time_point when);
CLocalTime LocalNow();

// strftime-like: %a %A %b %B %d %m %y %Y %H %M %S %%, English names, no locale involved.
std::string FormatLocalTime(const CLocalTime& t, const char* picture);

// Milliseconds of a monotonic clock.
uint64_t TickCount();
