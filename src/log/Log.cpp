#include "Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Text.h"

namespace {

struct LogState {
    bool enabled = false;
    uint32_t sizeLimit = 0;
    std::string fileName;
};

LogState g_log;
std::recursive_mutex g_logLock;

const char* const kEntryFormats[] = {"INFO: ", "WARNING: ", "ERROR: ", "DEBUG: "};

bool CopyFile(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        WriteAll(out, std::string_view(buf, static_cast<size_t>(n)));
    }
    ::close(in);
    ::close(out);
    return ok;
}

const int kOpenFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_DSYNC;

// An open descriptor ready for appending, rotated first when the file is beyond the limit; -1 when the
// file cannot be opened.
int OpenLogForAppend() {
    int fd = ::open(g_log.fileName.c_str(), kOpenFlags, 0644);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > g_log.sizeLimit) {
        ::close(fd);
        std::string rotated = RotatedLogName(g_log.fileName);
        if (!rotated.empty()) CopyFile(g_log.fileName, rotated);
        fd = ::open(g_log.fileName.c_str(), kOpenFlags | O_TRUNC, 0644);
    }
    return fd;
}

}  // namespace

void InitLog(uint32_t sizeLimitKilobytes, const std::string& fileName) {
    std::lock_guard<std::recursive_mutex> lock(g_logLock);
    g_log.enabled = true;
    g_log.sizeLimit = sizeLimitKilobytes * 1024u;
    g_log.fileName = fileName;
}

void ResetLogForTesting() {
    std::lock_guard<std::recursive_mutex> lock(g_logLock);
    g_log = LogState{};
}

std::string RotatedLogName(const std::string& fileName) {
    size_t slash = fileName.find_last_of('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || dot < nameStart) return {};
    return fileName.substr(0, dot + 1) + "OLD.LOG";
}

void WriteLog(const std::string& entry, LogLevel level) {
    if (level == LogDebug) return;
    std::string line = "[";
    line += FormatLocalTime(LocalNow(), "%a, %d %b %Y %H:%M:%S");
    line += "] ";
    line += kEntryFormats[level < 0 || level > 3 ? 0 : level];
    line += entry;
    std::string clean;
    clean.reserve(line.size() + 2);
    for (size_t pos = 0;;) {
        size_t hit = line.find("&nbsp;", pos);
        clean.append(line, pos, hit == std::string::npos ? std::string::npos : hit - pos);
        if (hit == std::string::npos) break;
        pos = hit + 6;
    }
    clean += "\r\n";

    std::lock_guard<std::recursive_mutex> lock(g_logLock);
    if (!g_log.enabled) return;
    int fd = OpenLogForAppend();
    if (fd < 0) return;  // lost silently; the next line tries again
    WriteAll(fd, clean);
    ::close(fd);
}
