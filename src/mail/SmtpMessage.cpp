/*
 * Builds the text sent after DATA from one CSmtpMessage. Compose settles the managed top-level
 * headers: Content-Type only when there is more than one part or attachment, then MIME-Version,
 * Message-ID and, through AddStandardHeaders, the priority, mailer, Date, Subject, To and From
 * fields. It then writes the header list with the newest entry first, each text part, and each
 * attachment file it can read, under one or two MIME boundaries. Header values pass through
 * HeaderSafe, and pieces of part headers pass through OneLine or Quoted, so text from the message
 * cannot begin a line of its own. Compose changes the message it is given: Headers keeps the
 * fields it added and MultipartKind keeps the kind it chose, and each managed field is removed
 * before it is added again.
 */
#include "mail/SmtpMessage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "mail/MimeTypes.h"
#include "platform/Text.h"

#ifndef RELAYMARK_VERSION
// Used only in the X-Mailer value; builds that define no version get "0".
#define RELAYMARK_VERSION "0"
#endif

namespace {

const char kMailer[] = "Relaymark " RELAYMARK_VERSION;
const char kPreamble[] = "This is a multipart message in MIME format";

// The serial keeps the outer ("000") and inner ("001") boundaries of one message apart. The tick
// count, as eight uppercase hex digits (tick 0x1A2B gives "00001A2B"), varies the boundary from
// one message to the next.
std::string Boundary(const char* serial) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "CSmtpMsgPart123X456_%s_%8.8X", serial, static_cast<unsigned>(TickCount()));
    return buf;
}

// MultipartMixed, and any value other than alternative or related, including MultipartAuto, is
// written as "mixed". Compose replaces Auto before it calls this.
const char* KindName(int kind) {
    switch (kind) {
        case MultipartAlternative:
            return "alternative";
        case MultipartRelated:
            return "related";
        default:
            return "mixed";
    }
}

// Compares the first five bytes without regard to case, so "Text/HTML" counts and "text" (four
// bytes) does not. Only types that pass get a charset parameter.
bool StartsWithTextType(std::string_view type) {
    static const char kText[] = "text/";
    if (type.size() < 5) return false;
    for (size_t i = 0; i < 5; ++i) {
        char c = type[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kText[i]) return false;
    }
    return true;
}

// A CR or LF inside a header value would end the header early, or even the DATA stream with a ".";
// only a folding line end (CR LF before a blank) is kept, any other becomes a space.
std::string HeaderSafe(std::string_view value) {
    std::string out(value);
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '\r' && out[i] != '\n') continue;
        // "a\r\n\tb" stays as it is, because i skips past the folding pair. In "a\r\nb" the CR and
        // then the LF each become a space, which gives "a  b".
        if (out[i] == '\r' && i + 2 < out.size() && out[i + 1] == '\n' && (out[i + 2] == ' ' || out[i + 2] == '\t')) {
            i += 2;
            continue;
        }
        out[i] = ' ';
    }
    return out;
}

// For one-line pieces of part headers: no line end survives.
std::string OneLine(std::string_view value) {
    std::string out(value);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

// Inside a quoted string a quote or a backslash is written as a quoted pair.
std::string Quoted(std::string_view text) {
    // For example, Ann "A" Lee becomes "Ann \"A\" Lee" with its outer quotes. Line ends have
    // already become spaces through OneLine.
    std::string out = "\"";
    for (char c : OneLine(text)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

void AppendMailbox(std::string& out, const CSmtpAddress& a, bool addressAlways) {
    if (!a.Name.empty()) {
        out += Quoted(a.Name);
        out += ' ';
    }
    if (addressAlways || !a.Address.empty()) {
        out += '<';
        out += OneLine(a.Address);
        out += '>';
    }
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Only a regular file is read; a directory or device fails here. out is left untouched on that
    // path.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        out.clear();
        // The size from fstat only reserves space. The loop still reads until read returns 0, so a
        // file that grows or shrinks meanwhile is read as it is. Any negative read makes the whole
        // file count as unreadable.
        out.reserve(static_cast<size_t>(st.st_size));
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n == 0) break;
            if (n < 0) {
                ok = false;
                break;
            }
            out.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return ok;
}

std::string FileNameOf(const std::string& path) {
    // Either separator counts: "C:\docs\a.pdf" and "/tmp/a.pdf" both give "a.pdf". A path without
    // a separator is returned whole.
    size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

}  // namespace

// A linear scan that returns the earliest index, so with duplicate names later entries are never
// found.
int HeaderList::Find(std::string_view name) const {
    for (size_t i = 0; i < m_names.size(); ++i)
        if (m_names[i] == name) return static_cast<int>(i);
    return -1;
}

void HeaderList::Add(std::string name, std::string value) {
    m_names.push_back(std::move(name));
    m_values.push_back(std::move(value));
}

// Only the first match goes; duplicates added earlier by a caller survive one call.
void HeaderList::Remove(std::string_view name) {
    int index = Find(name);
    if (index < 0) return;
    m_names.erase(m_names.begin() + index);
    m_values.erase(m_values.begin() + index);
}

// CreationTime is declared before ZoneOffset, so it is already set when ZoneOffsetOf reads it.
CSmtpMessage::CSmtpMessage() : CreationTime(LocalNow()), ZoneOffset(ZoneOffsetOf(CreationTime)) {}

int CSmtpMessage::ZoneOffsetOf(const CLocalTime& t) {
    // The bias in minutes as the system keeps it (UTC = local + bias), daylight saving already in.
    long bias = -(t.gmtOffsetSeconds / 60);
    // Five hours west of UTC (gmtOffsetSeconds -18000) gives bias 300 and a result of -500. Five
    // and a half hours east (19800) gives bias -330, then -5 hours and -30 minutes, and a result
    // of 530.
    return static_cast<int>(-((bias / 60) * 100 + bias % 60));
}

// RFC 5322 3.3: a two-digit hour, and "+0000" for UTC, since "-0000" says the zone is unknown.
std::string CSmtpMessage::DateValue() const {
    char zone[16];
    // The sign and the magnitude are printed apart, so -530 gives "-0530" and 0 gives "+0000".
    int magnitude = ZoneOffset < 0 ? -ZoneOffset : ZoneOffset;
    std::snprintf(zone, sizeof zone, "%c%4.4d", ZoneOffset < 0 ? '-' : '+', magnitude);
    char clock[32];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", CreationTime.hour, CreationTime.minute, CreationTime.second);
    char year[16];
    std::snprintf(year, sizeof year, "%04d", CreationTime.year);
    // The day is written without a leading zero ("6", not "06"), as in the example in the
    // declaration.
    return FormatLocalTime(CreationTime, "%a") + ", " + std::to_string(CreationTime.day) + " " +
           FormatLocalTime(CreationTime, "%b") + " " + year + " " + clock + " " + zone;
}

std::string NewMessageId(const std::string& senderAddress) {
    std::string id;
    std::random_device random;
    for (int i = 0; i < 4; ++i) {
        // Each of the four draws adds four bytes, low byte first, which makes sixteen bytes in
        // all.
        uint32_t bits = random();
        for (int b = 0; b < 4; ++b) AppendHex(id, static_cast<unsigned char>(bits >> (8 * b)));
    }
    size_t at = senderAddress.rfind('@');
    std::string domain = at == std::string::npos ? std::string() : senderAddress.substr(at + 1);
    bool usable = !domain.empty();
    for (char c : domain)
        usable = usable && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '[' || c == ']');
    return id + "@" + (usable ? domain : std::string("relaymark.invalid"));
}

void CSmtpMessage::AddStandardHeaders() {
    auto addIfAbsent = [this](const char* name, std::string value) {
        if (Headers.Find(name) < 0) Headers.Add(name, std::move(value));
    };
    auto replace = [this](const char* name, std::string value) {
        Headers.Remove(name);
        Headers.Add(name, std::move(value));
    };
    // The priority, mailer and importance fields are added only when absent, so values the caller
    // set win. Date, Subject, To and From are rebuilt on every call.
    addIfAbsent("X-Priority", "3 (Normal)");
    addIfAbsent("X-MSMail-Priority", "Normal");
    addIfAbsent("X-Mailer", kMailer);
    addIfAbsent("Importance", "Normal");
    replace("Date", DateValue());
    replace("Subject", Subject);

    std::string to;
    AppendMailbox(to, Recipient, false);
    for (const CSmtpAddress& r : Recipients) {
        // The primary recipient appears only when it has a name or an address, and a separator
        // comes only once "to" holds something. The separator ",\r\n\t" is a folding line end,
        // which HeaderSafe keeps.
        if (!to.empty()) to += ",\r\n\t";
        AppendMailbox(to, r, true);
    }
    replace("To", to);

    std::string from;
    // With addressAlways set, an empty sender still yields "<>".
    AppendMailbox(from, Sender, true);
    replace("From", from);
}

void CSmtpMessage::Compose(std::string& out) {
    out.clear();
    // Attachments are counted before their files are read, so one text part plus one unreadable
    // attachment is still multipart.
    size_t count = Parts.size() + Attachments.size();

    std::string outer;
    std::string inner;
    Headers.Remove("Content-Type");
    if (count > 1) {
        outer = Boundary("000");
        // The choice is stored back: parts only give "alternative", anything with attachments
        // gives "mixed". An explicit kind is kept.
        if (MultipartKind == MultipartAuto) MultipartKind = Attachments.empty() ? MultipartAlternative : MultipartMixed;
        Headers.Add("Content-Type",
                    std::string("multipart/") + KindName(MultipartKind) + ";\r\n\tboundary=\"" + outer + "\"");
    }
    Headers.Remove("MIME-Version");
    Headers.Add("MIME-Version", "1.0");
    Headers.Remove("Message-ID");
    if (!MessageId.empty()) Headers.Add("Message-ID", "<" + MessageId + ">");
    AddStandardHeaders();

    // Entries are written from the last added to the first, so From, To, Subject and Date lead,
    // and headers the caller added before Compose come after the managed ones.
    for (int i = Headers.Count() - 1; i >= 0; --i)
        out += OneLine(Headers.Name(i)) + ": " + HeaderSafe(Headers.Value(i)) + "\r\n";

    // The leading CR LF is the blank line that ends the header block, and the preamble follows it.
    if (!outer.empty()) out += std::string("\r\n") + kPreamble + "\r\n";
    // Several alternative text parts next to attachments are nested in their own
    // multipart/alternative, which opens as the first entry of the outer multipart.
    if (!Attachments.empty() && Parts.size() > 1) {
        inner = Boundary("001");
        out += "\r\n--" + outer + "\r\nContent-Type: multipart/alternative;\r\n\tboundary=\"" + inner + "\"\r\n";
    }

    for (const CSmtpMsgPart& part : Parts) {
        // With no boundary at all (a single part), nothing is written here. The part's
        // Content-Type and Content-Transfer-Encoding then continue the top-level header block and
        // become the message's own.
        if (!outer.empty() || !inner.empty()) out += "\r\n--" + (inner.empty() ? outer : inner) + "\r\n";
        out += "Content-Type: " + OneLine(part.ContentType);
        if (StartsWithTextType(part.ContentType)) out += ";\r\n\tcharset=" + Quoted(part.Charset);
        out += "\r\n";
        CEncodedBody body = EncodeBody(part.TransferEncoding, part.Body);
        out += std::string("Content-Transfer-Encoding: ") + body.name;
        if (!part.ContentId.empty()) out += "\r\nContent-ID: <" + OneLine(part.ContentId) + ">";
        out += "\r\n\r\n";
        out += body.text;
    }
    if (!inner.empty()) out += "\r\n--" + inner + "--\r\n";

    for (const CSmtpAttachment& attachment : Attachments) {
        // An unreadable file is left out; it still made the message multipart.
        std::string content;
        if (!ReadWholeFile(attachment.Body, content)) continue;
        if (!outer.empty()) out += "\r\n--" + outer + "\r\n";

        std::string name = attachment.DisplayName.empty() ? FileNameOf(attachment.Body) : attachment.DisplayName;
        std::string type = "application/octet-stream";
        // The extension starts at the first dot, so "report.tar.gz" is looked up as ".tar.gz". A
        // name without a dot, or an unknown extension, keeps application/octet-stream.
        size_t dot = name.find('.');
        if (dot != std::string::npos) {
            std::string known = ContentTypeForExtension(std::string_view(name).substr(dot));
            if (!known.empty()) type = known;
        }
        // A content type set on the attachment overrides the type guessed from the name.
        if (!attachment.ContentType.empty()) type = attachment.ContentType;

        out += "Content-Type: " + OneLine(type);
        if (StartsWithTextType(type)) out += ";\r\n\tcharset=" + Quoted(attachment.Charset);
        out += ";\r\n\tname=" + Quoted(name) + "\r\n";
        // The file's bytes go to the encoder as they are; the part's Body holds the path, not
        // content.
        CEncodedBody body = EncodeBody(attachment.TransferEncoding, {}, content.data(), content.size());
        out += std::string("Content-Transfer-Encoding: ") + body.name + "\r\n";
        out += std::string("Content-Disposition: ") + (attachment.Inline ? "inline" : "attachment") +
               ";\r\n\tfilename=" + Quoted(name);
        if (!attachment.ContentId.empty()) out += "\r\nContent-ID: <" + OneLine(attachment.ContentId) + ">";
        out += "\r\n\r\n";
        out += body.text;
    }
    // The closing boundary is written only for multipart messages, after the last attachment.
    if (!outer.empty()) out += "\r\n--" + outer + "--\r\n";
}
