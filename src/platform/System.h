// Small operating-system facts: where the executable lives, the host name.
#pragma once

#include <string>

// Folder of the running executable, without a trailing "/"; empty when it cannot be found.
std::string ExecutableFolder();

// gethostname, at most 63 characters.
std::string HostName();
