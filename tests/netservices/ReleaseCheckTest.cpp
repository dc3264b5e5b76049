#include "netservices/ReleaseCheck.h"

#include <gtest/gtest.h>

using namespace std::chrono;

TEST(ReleaseCheckTest, VersionNumbers) {
    EXPECT_EQ(VersionNumber("3.0.7.5"), 3000007005u);
    EXPECT_EQ(VersionNumber("3.1.0.0"), 3001000000u);
    EXPECT_EQ(VersionNumber(" 3.1.0.0 "), 3001000000u);
    EXPECT_EQ(VersionNumber(""), 0u);
    EXPECT_EQ(VersionNumber("3"), 3u);
    EXPECT_EQ(VersionNumber("3..1"), 3000001u);
    EXPECT_EQ(ProductVersionText(), "3.0.7.5");
}

TEST(ReleaseCheckTest, ComparesVersionsThatTheFoldCannotHold) {
    EXPECT_LT(CompareVersions("3.0.7.5", "3.1.0.0"), 0);
    EXPECT_EQ(CompareVersions("3.0.7.5", " 3.0.7.5 "), 0);
    EXPECT_EQ(CompareVersions("3.0.7.5", "3.0.7.5.0"), 0);
    EXPECT_LT(CompareVersions("3.0.7.5", "3.0.7.5.1"), 0);  // five components
    EXPECT_LT(CompareVersions("3.0.7.5", "5.0.0.0"), 0);    // beyond 32 bits when folded
    EXPECT_LT(CompareVersions("3.0.7.5", "12.0"), 0);
    EXPECT_GT(CompareVersions("3.0.7.5", "2.999.999.999"), 0);
    EXPECT_GT(CompareVersions("3.0.7.5", "garbage"), 0);
}

TEST(ReleaseCheckTest, ReleaseNotesTags) {
    CReleaseNotes n =
        ParseReleaseNotes("<xml><currentversion>3.1.0.0</currentversion><url>http://example.org/get</url></xml>");
    EXPECT_EQ(n.version, "3.1.0.0");
    EXPECT_EQ(n.url, "http://example.org/get");

    n = ParseReleaseNotes("<CURRENTVERSION>9.0</CURRENTVERSION><URL>x</URL>");
    EXPECT_FALSE(n.version);
    EXPECT_FALSE(n.url);

    n = ParseReleaseNotes("<url>only</url><currentversion>3.2");  // truncated
    EXPECT_FALSE(n.version);
    EXPECT_EQ(n.url, "only");

    n = ParseReleaseNotes("</url><url>a</url><url>b</url>");
    EXPECT_EQ(n.url, "a");
}

TEST(ReleaseCheckTest, HourlyRule) {
    const system_clock::time_point t0 = system_clock::time_point(seconds(1796569793));
    EXPECT_TRUE(IsReleaseCheckDue(std::nullopt, t0));
    EXPECT_FALSE(IsReleaseCheckDue(t0, t0 + seconds(10)));
    EXPECT_FALSE(IsReleaseCheckDue(t0, t0 + minutes(59) + seconds(59)));
    EXPECT_FALSE(IsReleaseCheckDue(t0, t0 + minutes(59) + milliseconds(59600)) == false);  // rounds to 1 h
    EXPECT_TRUE(IsReleaseCheckDue(t0, t0 + hours(1)));
    EXPECT_TRUE(IsReleaseCheckDue(t0, t0 + hours(23)));
    EXPECT_FALSE(IsReleaseCheckDue(t0, t0 + hours(24) + minutes(5)));  // hours part 0
    EXPECT_TRUE(IsReleaseCheckDue(t0, t0 + hours(25)));
    EXPECT_FALSE(IsReleaseCheckDue(t0, t0 - hours(3)));  // clock went back
}
