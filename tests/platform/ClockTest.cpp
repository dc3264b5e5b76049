#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <clocale>

TEST(ClockTest, EnglishNamesWhateverTheLocale) {
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    CLocalTime t;
    t.year = 2026;
    t.month = 12;
    t.day = 6;
    t.hour = 15;
    t.minute = 9;
    t.second = 3;
    t.weekday = 0;
    EXPECT_EQ(FormatLocalTime(t, "%a, %d %b %Y %H:%M:%S"), "Sun, 06 Dec 2026 15:09:03");
    EXPECT_EQ(FormatLocalTime(t, "%A %B %y %m 100%%"), "Sunday December 26 12 100%");
    std::setlocale(LC_ALL, "C");
}

TEST(ClockTest, InjectedTimeSourceDrivesLocalTime) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    SetTimeSourceForTesting([] { return std::chrono::system_clock::time_point(std::chrono::seconds(1796569793)); });
    CLocalTime t = LocalNow();
    SetTimeSourceForTesting(nullptr);
    EXPECT_EQ(FormatLocalTime(t, "%a, %d %b %Y %H:%M:%S"), "Sun, 06 Dec 2026 15:09:53");
    EXPECT_EQ(t.gmtOffsetSeconds, 0);
}
