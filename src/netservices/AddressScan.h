// Picks the public address out of an address-check page: dotted-decimal IPv4 (the last one wins), or
// IPv6 (the first acceptable one wins, written as RFC 5952 asks).
#pragma once

#include <array>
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

// The first text in the reply that reads as an IPv6 address (inet_pton) and may be this machine's public
// one, compressed; empty when there is none. An address with a zone index ("fe80::1%eth0") is local.
std::string ScanForAddress6(std::string_view text);

using CAddress6 = std::array<uint8_t, 16>;

// False for the unspecified, loopback, link-local, unique-local and multicast ranges and for the forms that
// carry an IPv4 address (::ffff:0:0/96 and the old ::/96).
bool IsPublicAddress6(const CAddress6& address);

// The RFC 5952 text: lower-case hexadecimal without leading zeros, the longest run of two or more zero
// groups (the first of equal runs) as "::".
std::string CompressedAddress6(const CAddress6& address);
