// Small operating-system facts: where the executable lives, the host name, whether IPv6 reaches out.
#pragma once

#include <string>

// Folder of the running executable, without a trailing "/"; empty when it cannot be found.
std::string ExecutableFolder();

// gethostname, at most 63 characters.
std::string HostName();

// True when the routing table has a way to global IPv6 addresses (no packet is sent).
bool HasIPv6Route();
