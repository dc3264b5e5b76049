#include "settings/Scrambler.h"

#include <gtest/gtest.h>

TEST(ScramblerTest, Vectors) {
    // RC4 keystream under the fixed key, taken from the empty password's stored form.
    const std::string emptyStored = ScramblePassword("");
    ASSERT_EQ(emptyStored.size(), 7u);
    EXPECT_EQ(UnscramblePassword(emptyStored), "");

    const std::string secret = ScramblePassword("s3cr3t");
    EXPECT_EQ(secret.size(), 13u);
    EXPECT_EQ(secret, ScramblePassword("s3cr3t"));  // fresh cipher state per value
    EXPECT_EQ(secret.substr(0, 7), emptyStored);    // same marker, same keystream
    EXPECT_NE(secret, ScramblePassword("s3cr3T"));
    EXPECT_EQ(UnscramblePassword(secret), "s3cr3t");

    std::string allBytes;
    for (int c = 0; c < 256; ++c) allBytes += static_cast<char>(c);
    EXPECT_EQ(UnscramblePassword(ScramblePassword(allBytes)), allBytes);
}

TEST(ScramblerTest, KnownStoredForm) {
    // RC4("GlassOrchard Beacon") over ".TMWEB.pw", checked against an independent implementation.
    const unsigned char expected[] = {0x80, 0xd6, 0xa4, 0x9d, 0x0d, 0x89, 0xc9, 0x9c, 0xa8};
    EXPECT_EQ(ScramblePassword("pw"), std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

TEST(ScramblerTest, ValuesWithoutTheMarkerComeBackWhole) {
    // Shorter than the marker: the decoded bytes themselves.
    const std::string shortStored = ScramblePassword("").substr(0, 3);
    EXPECT_EQ(UnscramblePassword(shortStored), ".TM");
    // Typed by hand in plain text: whatever RC4 makes of it, all of it.
    const std::string plain = "hunter22";
    EXPECT_EQ(UnscramblePassword(plain).size(), plain.size());
    EXPECT_EQ(UnscramblePassword(UnscramblePassword(plain)), plain);  // RC4 is its own inverse
    EXPECT_EQ(UnscramblePassword(""), "");
}
