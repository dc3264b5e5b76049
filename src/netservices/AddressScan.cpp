#include "AddressScan.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsAlphanumeric(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What an IPv6 address can be written with, the dotted tail of the IPv4 forms included.
bool IsAddress6Char(char c) { return IsHexDigit(c) || c == ':' || c == '.'; }

// One run of address characters as the page wrote it, cut down to the candidate it may hold; empty when
// it holds none.
std::string_view Candidate6(std::string_view text, size_t start, size_t end) {
    std::string_view run = text.substr(start, end - start);
    if (end < text.size()) {
        char next = text[end];
        // A zone index names a local interface; letters go on a word; "/64" makes it a prefix.
        if (next == '%' || IsAlphanumeric(next)) return {};
        if (next == '/' && end + 1 < text.size() && IsDigit(text[end + 1])) return {};
    }
    if (start > 0 && IsAlphanumeric(text[start - 1])) {
        // The end of a word before a colon, as in "IPv6:2001:db8::1": the address follows the colon.
        size_t colon = run.find(':');
        if (colon == std::string_view::npos) return {};
        run.remove_prefix(colon + 1);
    } else if (run.size() > 1 && run[0] == ':' && run[1] != ':') {
        run.remove_prefix(1);
    }
    while (!run.empty() && run.back() == '.') run.remove_suffix(1);  // the end of a sentence
    if (run.find(':') == std::string_view::npos) return {};
    return run;
}

size_t CountDigits(std::string_view text, size_t from) {
    size_t n = 0;
    while (from + n < text.size() && IsDigit(text[from + n])) ++n;
    return n;
}

}  // namespace

uint32_t ParseAddressAt(std::string_view text, size_t& cursor) {
    const size_t start = cursor;
    size_t run = 0;
    while (start + run < text.size() && (IsDigit(text[start + run]) || text[start + run] == '.')) ++run;
    if (run < 7) {
        cursor = start + run;
        return 0;
    }
    size_t p = start;
    bool dotted = true;
    for (int group = 0; group < 4; ++group) {
        size_t digits = CountDigits(text, p);
        if (digits == 0 || digits > 3) {
            cursor = p + digits;
            return 0;
        }
        p += digits;
        if (group < 3) {
            // The separator is stepped over whatever it is; the conversion judges the candidate.
            if (p + 1 >= text.size()) {
                cursor = text.size();
                return 0;
            }
            dotted = dotted && text[p] == '.';
            ++p;
        } else if (p < text.size() && text[p] == '.') {
            cursor = p + 1;  // a fifth group
            return 0;
        }
    }
    std::string candidate(text.substr(start, p - start));
    cursor = p < text.size() ? p + 1 : text.size();
    // The conversion stops quietly at a blank and reads the groups before it in its short forms:
    // "12.34.56 7" would come out as 12.34.0.56, an address the page never named.
    if (!dotted) return 0;
    in_addr_t value = ::inet_addr(candidate.c_str());
    if (value == 0 || value == INADDR_NONE) return 0;
    return value;
}

std::vector<std::string> ScanForAddresses(std::string_view text) {
    // A zero byte ends the reply text, as it would in a C string.
    text = text.substr(0, text.find('\0'));
    std::vector<std::string> found;
    size_t cursor = 0;
    for (;;) {
        while (cursor < text.size() && !IsDigit(text[cursor])) ++cursor;
        if (cursor >= text.size()) break;
        uint32_t value = ParseAddressAt(text, cursor);
        if (value != 0) found.push_back(AddressText(value));
    }
    return found;
}

std::string AddressText(uint32_t networkOrder) {
    in_addr addr{};
    addr.s_addr = networkOrder;
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr, buf, sizeof buf);
    return buf;
}

std::string ScanForAddress6(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    for (size_t i = 0; i < text.size();) {
        if (!IsAddress6Char(text[i])) {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < text.size() && IsAddress6Char(text[i])) ++i;
        std::string_view candidate = Candidate6(text, start, i);
        if (candidate.empty() || candidate.size() >= INET6_ADDRSTRLEN) continue;
        CAddress6 address{};
        if (::inet_pton(AF_INET6, std::string(candidate).c_str(), address.data()) != 1) continue;
        if (IsPublicAddress6(address)) return CompressedAddress6(address);
    }
    return {};
}

bool IsPublicAddress6(const CAddress6& a) {
    static const uint8_t kZero[12] = {};
    // ::/96 holds the unspecified and loopback addresses and the IPv4-compatible form.
    if (std::memcmp(a.data(), kZero, 12) == 0) return false;
    if (std::memcmp(a.data(), kZero, 10) == 0 && a[10] == 0xff && a[11] == 0xff) return false;  // IPv4-mapped
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return false;                                    // link-local
    if ((a[0] & 0xfe) == 0xfc) return false;                                                    // unique-local
    if (a[0] == 0xff) return false;                                                             // multicast
    return true;
}

std::string CompressedAddress6(const CAddress6& a) {
    unsigned groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = static_cast<unsigned>(a[2 * i] << 8 | a[2 * i + 1]);
    int bestStart = -1, bestLength = 1;  // a single zero group is never shortened
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int start = i;
        while (i < 8 && groups[i] == 0) ++i;
        if (i - start > bestLength) {
            bestStart = start;
            bestLength = i - start;
        }
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            text += "::";
            i += bestLength - 1;
            continue;
        }
        if (i > 0 && i != bestStart + bestLength) text += ':';
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned digit = (groups[i] >> shift) & 0xf;
            if (leading && digit == 0 && shift > 0) continue;
            leading = false;
            text += kHex[digit];
        }
    }
    return text;
}
