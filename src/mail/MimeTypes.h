// Content types by file name extension, from the system's mime.types table (type, then its extensions,
// one type a line; "#" starts a comment).
#pragma once

#include <string>
#include <string_view>

// extension with or without its leading "."; matched without regard to case. Empty when unknown.
std::string ContentTypeForExtension(std::string_view extension);

// Reads another table instead of /etc/mime.types; an empty path restores it. For tests only.
void SetMimeTypesFileForTesting(std::string path);
