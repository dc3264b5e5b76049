// Picks dotted-decimal IPv4 addresses out of an address-check page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One candidate at cursor (which stands on a digit or at the end). Returns the address in network
// byte order, 0 when the candidate is not an address; always moves cursor forward.
uint32_t ParseAddressAt(std::string_view text, size_t& cursor);

// Every accepted address in the text, in order, as dotted-decimal text; the last one wins.
std::vector<std::string> ScanForAddresses(std::string_view text);

// Network-order address as dotted-decimal text.
std::string AddressText(uint32_t networkOrder);
