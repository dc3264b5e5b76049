/*
 * Finds a content type by scanning a mime.types-style table line by line on every call. The table
 * path is shared state behind a mutex, so a test can swap it while lookups run.
 */
#include "mail/MimeTypes.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/Text.h"

namespace {

std::mutex g_lock;
std::string g_path;

std::string TablePath() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_path.empty() ? std::string("/etc/mime.types") : g_path;
}

}  // namespace

std::string ContentTypeForExtension(std::string_view extension) {
    // Only one leading dot is removed: ".txt" and "txt" match alike.
    if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
    if (extension.empty()) return {};
    // Read afresh each time: attachments are rare and the table may change under a running program.
    std::ifstream in(TablePath());
    std::string line;
    while (std::getline(in, line)) {
        size_t hash = line.find('#');
        // Cutting at "#" leaves a comment-only line empty, so it is skipped. The first listed type
        // that names the extension wins.
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream fields(line);
        std::string type, ext;
        if (!(fields >> type)) continue;
        while (fields >> ext)
            if (EqualNoCase(ext, extension)) return type;
    }
    return {};
}

void SetMimeTypesFileForTesting(std::string path) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_path = std::move(path);
}
