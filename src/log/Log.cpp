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

const int kOpenFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_DSYNC | O_NOFOLLOW | O_NONBLOCK;

// Our own plain file, or -1. The working folder may be shared: a link planted in the log's place must
// not make us write into its target, and a FIFO must not hang us.
int OpenOwnFile(const std::string& name, int flags) {
    int fd = ::open(name.c_str(), flags, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// An open descriptor ready for appending, rotated first when the file is beyond the limit; -1 when the
// file cannot be opened.
int OpenLogForAppend() {
    int fd = OpenOwnFile(g_log.fileName, kOpenFlags);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) <= g_log.sizeLimit) return fd;
    std::string rotated = RotatedLogName(g_log.fileName);
    // A rename moves our file itself and replaces whatever has the older generation's name, a link too;
    // the next open then makes a fresh file, never one somebody else put there in between.
    if (rotated.empty() || ::rename(g_log.fileName.c_str(), rotated.c_str()) != 0) {
        if (::ftruncate(fd, 0) == 0) return fd;
        ::close(fd);
        return -1;
    }
    ::close(fd);
    return OpenOwnFile(g_log.fileName, kOpenFlags | O_EXCL);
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

std::string FormatLogLine(const std::string& entry, LogLevel level) {
    std::string line = "[";
    line += FormatLocalTime(LocalNow(), "%a, %d %b %Y %H:%M:%S");
    line += "] ";
    line += kEntryFormats[level < 0 || level > 3 ? 0 : level];
    // Text from the network must not add lines of its own or reach a terminal that shows the log.
    std::string text = CleanOutputText(entry);
    for (size_t pos = 0;;) {
        size_t hit = text.find("&nbsp;", pos);
        line.append(text, pos, hit == std::string::npos ? std::string::npos : hit - pos);
        if (hit == std::string::npos) break;
        pos = hit + 6;
    }
    line += "\r\n";
    return line;
}

void WriteLog(const std::string& entry, LogLevel level) {
    if (level == LogDebug) return;
    std::string line = FormatLogLine(entry, level);
    std::lock_guard<std::recursive_mutex> lock(g_logLock);
    if (!g_log.enabled) return;
    int fd = OpenLogForAppend();
    if (fd < 0) return;  // lost silently; the next line tries again
    WriteAll(fd, line);
    ::close(fd);
}
