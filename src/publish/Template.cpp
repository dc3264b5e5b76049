#include "publish/Template.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/Clock.h"
#include "platform/Text.h"
#include "publish/Failure.h"
#include "publish/PublishContext.h"

const std::string_view kTemplateMetaBlock =
    "\r\n"
    "<meta name='title' content='Relaymark'>"
    "\r\n"
    "<meta name='description' content='This address is kept up to date by Relaymark, made by Tamberlyn Divevezaza "
    "Ltd, whose other products are well worth a look.'>"
    "\r\n"
    "<!-- This page was authored with Relaymark -->"
    "\r\n"
    "</head>";

namespace {

constexpr std::string_view kHeadEnd = "</head>";
constexpr std::string_view kAddressMarker = "<address>";
constexpr std::string_view kAddress6Marker = "<address6>";
constexpr std::string_view kDateMarker = "<date>";
constexpr std::string_view kTimeMarker = "<time>";

// Markers are plain ASCII, so ASCII folding is all the matching needs, whatever the locale.
inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool MatchesAt(std::string_view text, size_t pos, std::string_view lowerWord) {
    if (text.size() - pos < lowerWord.size()) return false;
    for (size_t i = 0; i < lowerWord.size(); ++i)
        if (LowerAscii(text[pos + i]) != lowerWord[i]) return false;
    return true;
}

// Every marker begins with '<', so only the '<' positions need a closer look.
size_t NextAngle(std::string_view text, size_t from) { return text.find('<', from); }

enum class ReadResult { Ok, CannotOpen, ReadFailed };

ReadResult ReadTemplateFile(const std::string& path, std::string& bytes) {
    // Non-blocking so that a FIFO cannot hang the monitor thread; anything but a plain file is refused.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return ReadResult::CannotOpen;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::CannotOpen;
    }
    bytes.clear();
    bytes.reserve(static_cast<size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return ReadResult::ReadFailed;
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return ReadResult::Ok;
}

enum class WriteResult { Ok, CannotCreate, WriteFailed };

// A fresh file of ours, renamed into place: whatever somebody put under the work file's name (a link to a
// file of ours) is replaced, never written through.
WriteResult WriteWorkFile(const std::string& path, std::string_view bytes) {
    std::string name = path + ".XXXXXX";
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return WriteResult::CannotCreate;
    bool written = WriteAll(fd, bytes);
    written = ::close(fd) == 0 && written;
    if (written && ::rename(name.c_str(), path.c_str()) == 0) return WriteResult::Ok;
    ::unlink(name.c_str());
    return written ? WriteResult::CannotCreate : WriteResult::WriteFailed;
}

}  // namespace

std::string RenderTemplate(std::string_view templateBytes, const std::string& address, const std::string& date,
                           const std::string& time, const std::string& address6) {
    std::string_view in = templateBytes.substr(0, templateBytes.find('\0'));
    std::string out;
    out.reserve(in.size() + in.size() / 8 + kTemplateMetaBlock.size());

    // One pass. Markers are filled in as they come, but only provisionally: a later "</head>" means they
    // stood before it, so the output falls back to the previous "</head>" and that stretch is copied
    // unchanged. Each byte is copied at most twice, and a page with its "</head>" near the top once.
    size_t afterHead = 0;     // input just after the last "</head>" seen
    size_t outAfterHead = 0;  // output size at that point
    size_t copied = 0;        // input copied to the output so far
    for (size_t p = NextAngle(in, 0); p != std::string_view::npos;) {
        if (MatchesAt(in, p, kHeadEnd)) {
            out.resize(outAfterHead);
            out.append(in.substr(afterHead, p - afterHead));
            out.append(kTemplateMetaBlock);
            afterHead = copied = p + kHeadEnd.size();
            outAfterHead = out.size();
            p = NextAngle(in, copied);
            continue;
        }
        const std::string* value = nullptr;
        size_t length = 0;
        if (MatchesAt(in, p, kAddressMarker)) {
            value = &address;
            length = kAddressMarker.size();
        } else if (MatchesAt(in, p, kAddress6Marker)) {
            value = &address6;
            length = kAddress6Marker.size();
        } else if (MatchesAt(in, p, kDateMarker)) {
            value = &date;
            length = kDateMarker.size();
        } else if (MatchesAt(in, p, kTimeMarker)) {
            value = &time;
            length = kTimeMarker.size();
        }
        if (!value) {
            p = NextAngle(in, p + 1);
            continue;
        }
        out.append(in.substr(copied, p - copied));
        out.append(*value);
        copied = p + length;
        p = NextAngle(in, copied);
    }
    out.append(in.substr(copied));
    return out;
}

int UpdateTemplate(IPublishContext& ctx) {
    ctx.ReportProgress("Updating Template...");
    CLocalTime now = LocalNow();
    std::string date = FormatLocalTime(now, "%d/%m/%Y");
    std::string time = FormatLocalTime(now, "%H:%M:%S");

    const std::string& templatePath = ctx.Settings().Template;
    std::string bytes;
    switch (ReadTemplateFile(templatePath, bytes)) {
        case ReadResult::Ok:
            break;
        case ReadResult::CannotOpen:
            return Fail(ctx, FailureKind::Reported, "ERR: Failed to open template file " + templatePath);
        case ReadResult::ReadFailed:
            return Fail(ctx, FailureKind::Reported, "ERR: Failed to read template file " + templatePath);
    }

    std::string page = RenderTemplate(bytes, ctx.CurrentAddress(), date, time, ctx.CurrentAddress6());
    switch (WriteWorkFile(ctx.UploadWorkFile(), page)) {
        case WriteResult::Ok:
            break;
        case WriteResult::CannotCreate:
            return Fail(ctx, FailureKind::Reported, "ERR: Failed to create output file");
        case WriteResult::WriteFailed:
            return Fail(ctx, FailureKind::Reported, "ERR: Failed to write output file");
    }
    ctx.ReportProgress("Updating Template...done");
    return 1;
}
