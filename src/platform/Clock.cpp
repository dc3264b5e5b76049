/*
 * Supplies wall-clock time, local calendar fields and strftime-like text for the program. ClockNow
 * uses the injected source under g_sourceLock when one is set, and the system clock otherwise.
 * ToLocalTime breaks a time point into CLocalTime through localtime_r, and FormatLocalTime renders
 * that with fixed English names. TickCount reads the steady clock, so intervals measured with it
 * ignore changes to the wall clock.
 */
#include "Clock.h"

#include <ctime>
#include <mutex>

namespace {

std::mutex g_sourceLock;
TimeSource g_source;

const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// Always writes two digits, the last two of v: 7 gives "07" and 123 gives "23".
void Append2(std::string& out, int v) {
    out += static_cast<char>('0' + (v / 10) % 10);
    out += static_cast<char>('0' + v % 10);
}

}  // namespace

std::chrono::system_clock::time_point ClockNow() {
    {
        std::lock_guard<std::mutex> lock(g_sourceLock);
        // The source runs while the lock is held, so it must not call ClockNow or
        // SetTimeSourceForTesting itself.
        if (g_source) return g_source();
    }
    return std::chrono::system_clock::now();
}

void SetTimeSourceForTesting(TimeSource source) {
    std::lock_guard<std::mutex> lock(g_sourceLock);
    g_source = std::move(source);
}

CLocalTime ToLocalTime(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    time_t secs = static_cast<time_t>(ms / 1000);
    long rest = static_cast<long>(ms % 1000);
    // Floors toward the earlier second for times before the epoch: -1500 ms gives secs -2 and rest
    // 500, not -1 and -500.
    if (rest < 0) {
        rest += 1000;
        --secs;
    }
    struct tm tm {};
    localtime_r(&secs, &tm);
    CLocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.millisecond = static_cast<int>(rest);
    t.weekday = tm.tm_wday;
    t.gmtOffsetSeconds = tm.tm_gmtoff;
    t.isDst = tm.tm_isdst > 0;
    return t;
}

CLocalTime LocalNow() { return ToLocalTime(ClockNow()); }

std::string FormatLocalTime(const CLocalTime& t, const char* picture) {
    std::string out;
    for (const char* p = picture; *p; ++p) {
        // A "%" as the last character of the picture is copied as it stands.
        if (*p != '%' || !p[1]) {
            out += *p;
            continue;
        }
        switch (*++p) {
            case 'a':
                out.append(kDays[t.weekday % 7], 3);
                break;
            case 'A':
                out += kDays[t.weekday % 7];
                break;
            case 'b':
                // Maps months 1..12 onto indices 0..11: (1+11)%12 = 0 gives January, and
                // (12+11)%12 = 11 gives December.
                out.append(kMonths[(t.month + 11) % 12], 3);
                break;
            case 'B':
                out += kMonths[(t.month + 11) % 12];
                break;
            case 'd':
                Append2(out, t.day);
                break;
            case 'm':
                Append2(out, t.month);
                break;
            case 'y':
                Append2(out, t.year % 100);
                break;
            case 'Y':
                out += std::to_string(t.year);
                break;
            case 'H':
                Append2(out, t.hour);
                break;
            case 'M':
                Append2(out, t.minute);
                break;
            case 'S':
                Append2(out, t.second);
                break;
            case '%':
                out += '%';
                break;
            // An unknown conversion such as "%q" is copied unchanged, percent sign included.
            default:
                out += '%';
                out += *p;
        }
    }
    return out;
}

uint64_t TickCount() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
