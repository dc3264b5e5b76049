#include "netservices/AddressScan.h"

#include <gtest/gtest.h>

namespace {

using Addresses = std::vector<std::string>;

TEST(AddressScanTest, Table) {
    const struct {
        std::string text;
        Addresses expected;
    } cases[] = {
        {"<html><body>Current IP Address: 203.0.113.7</body></html>", {"203.0.113.7"}},
        {"first 10.0.0.1 then 198.51.100.23", {"10.0.0.1", "198.51.100.23"}},
        {"at the end of a sentence 198.51.100.23.", {}},  // the dot reads as a fifth group
        {"1.2.3.4.5", {}},                                // a fifth group; the rest "5" is too short
        {"1234.5.6.7", {}},                               // a first group of four digits; "5.6.7" too short
        {"0.0.0.0", {}},                                  // not an address
        {"999.1.1.1", {}},                                // a group above 255
        {"255.255.255.255", {}},                          // the conversion's failure value
        {"010.1.1.1", {"8.1.1.1"}},                       // a leading 0 is octal
        {"ends at the end 192.0.2.1", {"192.0.2.1"}},
        {"192.0.2.1x", {"192.0.2.1"}},
        {"1.2.3", {}},
        {"12.34.56", {}},  // a run of 8 with three groups ends the scan
        {"10.20.30.", {}},
        {"1.2.3.4-1.2.3.9", {"1.2.3.4", "1.2.3.9"}},
        {"1.2.3x4", {}},                  // the run "1.2.3" is shorter than 7
        {"1.2.3.45678", {}},              // fourth group too long
        {"12.34.56 7", {}},               // groups across a blank are no address (not 12.34.0.56)
        {"uptime 100.200 3.4 days", {}},  // nor 100.0.0.200
        {"192.168.1\n5 then 10.1.1.1", {"10.1.1.1"}},
        {"", {}},
        {"no digits at all", {}},
        {std::string("9.9.9.9\0 1.1.1.1", 15), {"9.9.9.9"}},  // a zero byte ends the text
    };
    for (const auto& c : cases) EXPECT_EQ(ScanForAddresses(c.text), c.expected) << c.text;
}

TEST(AddressScanTest, ParseAddressAtMovesTheCursor) {
    size_t cursor = 0;
    EXPECT_EQ(ParseAddressAt("1.2.3.4.5", cursor), 0u);
    EXPECT_EQ(cursor, 8u);  // past the dot before the fifth group
    cursor = 0;
    EXPECT_EQ(ParseAddressAt("1234.5.6.7", cursor), 0u);
    EXPECT_EQ(cursor, 4u);
    cursor = 0;
    EXPECT_EQ(ParseAddressAt("12 rest", cursor), 0u);
    EXPECT_EQ(cursor, 2u);
    cursor = 0;
    EXPECT_NE(ParseAddressAt("192.0.2.1 x", cursor), 0u);
    EXPECT_EQ(cursor, 10u);  // past the character that ends the candidate
    cursor = 0;
    uint32_t v = ParseAddressAt("192.0.2.1", cursor);
    EXPECT_EQ(AddressText(v), "192.0.2.1");
    EXPECT_EQ(cursor, 9u);
}

TEST(AddressScanTest, GarbageNeverFindsMoreThanItHolds) {
    std::string noise;
    uint32_t seed = 12345;
    for (int i = 0; i < 512; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise += static_cast<char>("0123456789.x"[(seed >> 16) % 12]);
    }
    for (const std::string& a : ScanForAddresses(noise)) {
        EXPECT_NE(noise.find(a.substr(0, 1)), std::string::npos);
        EXPECT_LE(a.size(), 15u);
    }
}

}  // namespace
