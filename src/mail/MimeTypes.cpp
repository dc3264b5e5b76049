#include "mail/MimeTypes.h"

#include <fstream>
#include <mutex>
#include <sstream>

namespace {

std::mutex g_lock;
std::string g_path;

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string TablePath() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_path.empty() ? std::string("/etc/mime.types") : g_path;
}

}  // namespace

std::string ContentTypeForExtension(std::string_view extension) {
    if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
    if (extension.empty()) return {};
    // Read afresh each time: attachments are rare and the table may change under a running program.
    std::ifstream in(TablePath());
    std::string line;
    while (std::getline(in, line)) {
        size_t hash = line.find('#');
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
