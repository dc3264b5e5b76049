#include "AddressScan.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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
