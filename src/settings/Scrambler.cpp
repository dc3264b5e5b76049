/*
 * Scrambles passwords for the settings store and restores them. ScramblePassword puts the marker
 * in front and runs RC4 under the fixed key. UnscramblePassword runs the same RC4, which undoes
 * itself, and strips the marker when it leads the result. A decoded value without the marker comes
 * back whole.
 */
#include "Scrambler.h"

#include <cstdint>
#include <utility>

namespace {

const char kKey[] = "GlassOrchard Beacon";
// Leaves out the terminating zero, so the key schedule cycles over the visible key characters
// only.
const size_t kKeyLength = sizeof kKey - 1;
const std::string kMarker = ".TMWEB.";

// RC4 with a fresh state per value, so equal passwords give equal stored text.
std::string Rc4(const std::string& in) {
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + static_cast<uint8_t>(kKey[i % kKeyLength])) & 0xff;
        std::swap(s[i], s[j]);
    }
    std::string out(in.size(), '\0');
    uint8_t i = 0, j = 0;
    // Each input byte is combined with the next keystream byte. The state is local, so every call
    // starts from the same keystream and the same input gives the same output.
    for (size_t n = 0; n < in.size(); ++n) {
        i = static_cast<uint8_t>(i + 1);
        j = static_cast<uint8_t>(j + s[i]);
        std::swap(s[i], s[j]);
        out[n] = static_cast<char>(static_cast<uint8_t>(in[n]) ^ s[static_cast<uint8_t>(s[i] + s[j])]);
    }
    return out;
}

}  // namespace

std::string ScramblePassword(const std::string& plain) { return Rc4(kMarker + plain); }

std::string UnscramblePassword(const std::string& stored) {
    std::string decoded = Rc4(stored);
    if (decoded.compare(0, kMarker.size(), kMarker) == 0 && decoded.size() >= kMarker.size())
        return decoded.substr(kMarker.size());
    return decoded;
}
