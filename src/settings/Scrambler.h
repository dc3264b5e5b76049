// Password scrambling for the settings store: RC4 under a fixed key, with a marker prefix that tells a
// scrambled value from one typed in by hand.
#pragma once

#include <string>

std::string ScramblePassword(const std::string& plain);
std::string UnscramblePassword(const std::string& stored);
