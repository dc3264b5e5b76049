#include "netservices/AddressScan.h"

#include <arpa/inet.h>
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

// The IPv6 scan: the first acceptable address wins, in its RFC 5952 form; local ranges, IPv4 forms and
// zone indexes are never taken for the public address.
TEST(AddressScanTest, IPv6Table) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        // Forms a check page answers with.
        {"2001:db8::1", "2001:db8::1"},
        {"2001:db8::1\n", "2001:db8::1"},
        {"{\"ip\":\"2001:db8:0:0:0:0:0:1\"}", "2001:db8::1"},
        {"<html><body>Your address is <b>2001:DB8::A</b>.</body></html>", "2001:db8::a"},
        {"Current IP Address: 2a00:1450:4001:82b::200e.", "2a00:1450:4001:82b::200e"},
        {"IPv6:2001:db8::5", "2001:db8::5"},
        {"address:2001:db8::6", "2001:db8::6"},
        {"http://[2001:db8::7]/", "2001:db8::7"},
        // RFC 5952: no leading zeros, the longest run of zero groups, the first of equal runs, never one group.
        {"2001:0db8:0000:0000:0001:0000:0000:0001", "2001:db8::1:0:0:1"},
        {"2001:db8:0:0:1:0:0:0", "2001:db8:0:0:1::"},
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
        {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
        {"2001:DB8:AAAA:BBBB:CCCC:DDDD:EEEE:FFFF", "2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2:3:4:5:6"},
        {"2001:db8:1:2:3:4:1.2.3.4", "2001:db8:1:2:3:4:102:304"},  // an embedded dotted tail
        // The first acceptable one wins; what is skipped does not stop the scan.
        {"fe80::1 fd00::2 2001:db8::3 2001:db8::4", "2001:db8::3"},
        {"::1 :: ff02::1 ::ffff:192.0.2.1 ::ffff:c000:201 ::192.0.2.1 2001:db8::9", "2001:db8::9"},
        // Nothing acceptable: the reply is no address.
        {"", ""},
        {"203.0.113.7", ""},                     // IPv4 only
        {"::ffff:203.0.113.7", ""},              // IPv4-mapped
        {"fe80::1", ""},                         // link-local
        {"febf:ffff::1", ""},                    // link-local, last block
        {"fc00::1 fdff:ffff::1", ""},            // unique-local
        {"ff05::2", ""},                         // multicast
        {"fe80::1%eth0", ""},                    // a zone index
        {"2001:db8::1%eth0", ""},                // a zone index makes any address local
        {"2001:db8::/32", ""},                   // a prefix
        {"2001:db8:::1 1:2:3:4:5:6:7:8:9", ""},  // malformed
        {"12:34:56 and deadbeef", ""},
        {"cafe:feed", ""},
        {"2001:db8::1x", ""},                     // part of a word
        {std::string("\0 2001:db8::1", 13), ""},  // a zero byte ends the text
    };
    for (const auto& c : cases) EXPECT_EQ(ScanForAddress6(c.text), c.expected) << c.text;

    // Only the first 512 bytes are ever read; the scan itself takes what it is given.
    EXPECT_EQ(ScanForAddress6(std::string(600, ':') + " 2001:db8::1"), "2001:db8::1");
}

TEST(AddressScanTest, IPv6RangesAtTheirEdges) {
    auto parse = [](const char* text) {
        CAddress6 a{};
        EXPECT_EQ(::inet_pton(AF_INET6, text, a.data()), 1) << text;
        return a;
    };
    const struct {
        const char* address;
        bool isPublic;
    } cases[] = {
        {"::", false},       {"::1", false},    {"::2", false},        {"::ffff:0:1", false},
        {"::1:0:0:1", true}, {"fe7f::1", true}, {"fe80::", false},     {"febf::", false},
        {"fec0::1", true},   {"fbff::1", true}, {"fc00::", false},     {"fdff::", false},
        {"fe00::1", true},   {"ff00::", false}, {"2001:db8::1", true}, {"64:ff9b::1", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPublicAddress6(parse(c.address)), c.isPublic) << c.address;
}

}  // namespace
