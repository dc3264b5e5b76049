// The address scan on hostile check pages: the cursor always moves forward, every address found stands in
// the page as a dotted quad, and a plain address after any page is found and wins. The IPv6 scan gives a
// public address in its RFC 5952 form or nothing, and a plain address after a page without one is found.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "netservices/AddressScan.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Every value a d.d.d.d of one to three digits a group, standing in the text, converts to.
std::set<std::string> DottedQuadsIn(std::string_view text) {
    std::set<std::string> quads;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!IsDigit(text[i]) || (i > 0 && IsDigit(text[i - 1]))) continue;
        size_t p = i;
        bool ok = true;
        for (int group = 0; group < 4 && ok; ++group) {
            size_t digits = 0;
            while (p + digits < text.size() && IsDigit(text[p + digits])) ++digits;
            ok = digits >= 1 && digits <= 3;
            p += digits;
            if (ok && group < 3) {
                ok = p < text.size() && text[p] == '.';
                ++p;
            }
        }
        if (!ok) continue;
        in_addr_t value = ::inet_addr(std::string(text.substr(i, p - i)).c_str());
        if (value != INADDR_NONE) quads.insert(AddressText(value));
    }
    return quads;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view page(reinterpret_cast<const char*>(data), size);

    for (size_t start = 0; start <= page.size(); ++start) {
        if (start < page.size() && !IsDigit(page[start])) continue;
        size_t cursor = start;
        uint32_t value = ParseAddressAt(page, cursor);
        FUZZ_CHECK(cursor <= page.size());
        FUZZ_CHECK(cursor > start || start == page.size());
        if (value != 0) FUZZ_CHECK(value != INADDR_NONE);
    }

    std::string_view text = page.substr(0, page.find('\0'));
    std::set<std::string> quads = DottedQuadsIn(text);
    for (const std::string& address : ScanForAddresses(page)) {
        in_addr parsed{};
        FUZZ_CHECK(::inet_pton(AF_INET, address.c_str(), &parsed) == 1);
        FUZZ_CHECK(parsed.s_addr != 0 && parsed.s_addr != INADDR_NONE);
        FUZZ_CHECK_MSG(quads.count(address) == 1, "found an address the page does not hold: %s", address.c_str());
    }

    // Two characters that can be neither digit nor separator stop whatever the page left open.
    std::string framed(text);
    framed += "x 198.51.100.7";
    auto found = ScanForAddresses(framed);
    FUZZ_CHECK(!found.empty() && found.back() == "198.51.100.7");

    std::string address6 = ScanForAddress6(page);
    if (!address6.empty()) {
        CAddress6 parsed{};
        FUZZ_CHECK(::inet_pton(AF_INET6, address6.c_str(), parsed.data()) == 1);
        FUZZ_CHECK(IsPublicAddress6(parsed));
        FUZZ_CHECK_MSG(CompressedAddress6(parsed) == address6, "not in its RFC 5952 form: %s", address6.c_str());
    }
    std::string framed6(text);
    framed6 += " x 2001:db8::7";
    FUZZ_CHECK(ScanForAddress6(framed6) == (address6.empty() ? "2001:db8::7" : address6));
    return 0;
}
