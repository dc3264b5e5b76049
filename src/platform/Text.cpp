#include "Text.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

std::string Trim(std::string_view text, std::string_view blanks) {
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

void AppendHex(std::string& out, unsigned char byte, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

bool WriteAll(int fd, std::string_view data) {
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

namespace {

const char kMask[] = "********";

// The length of the well-formed UTF-8 sequence (RFC 3629) that starts at text[i]; 0 when there is none.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;   // no overlong forms
        if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() - i < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        unsigned char b = static_cast<unsigned char>(text[i + k]);
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

bool IsSchemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// Where a URL quoted in a message ends. A password may hold "/", "?" or "#" unescaped in a malformed URL,
// so those do not end it: masking a little too much is better than showing part of a password.
bool EndsUrl(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

}  // namespace

std::string CleanOutputText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n' || c == '\t') {
            out += ' ';
        } else if (c < 0x20 || c == 0x7F) {
            out += '?';
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (size_t length = Utf8SequenceLength(text, i)) {
            // U+0080-U+009F: a terminal that reads UTF-8 takes U+009B for CSI.
            if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
                out += '?';
            else
                out.append(text, i, length);
            i += length - 1;
        } else {
            // A raw C1 byte is an escape to a terminal in an 8-bit code page; other bytes are that page's text.
            out += c <= 0x9F ? '?' : static_cast<char>(c);
        }
    }
    return MaskUrlUserinfo(out);
}

std::string MaskUrlUserinfo(std::string_view text) {
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // "scheme://userinfo@", or "user:password@" just after a quote: a proxy variable may lack the scheme,
        // and the client quotes it whole when it cannot use it.
        size_t start;
        bool quoted = text[i] == '\'' || text[i] == '"';
        if (quoted)
            start = i + 1;
        else if (text.compare(i, 3, "://") == 0 && i > 0 && IsSchemeChar(text[i - 1]))
            start = i + 3;
        else
            continue;
        size_t end = start;
        while (end < text.size() && !EndsUrl(text[end])) ++end;
        std::string_view authority = text.substr(start, end - start);
        size_t at = authority.rfind('@');
        if (at == std::string_view::npos || at == 0) continue;
        if (quoted && (authority.find("://") != std::string_view::npos || authority.find(':') > at)) continue;
        out.append(text, copied, start - copied);
        out += kMask;
        copied = start + at;
        i = copied;
    }
    out.append(text, copied);
    return out;
}

std::string MaskSecrets(std::string_view text, std::vector<std::string> secrets) {
    std::erase_if(secrets, [](const std::string& s) { return s.empty(); });
    // A secret inside a longer one must not leave the rest of the longer one behind.
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::string out(text);
    for (const std::string& secret : secrets) {
        for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + sizeof kMask - 1))
            out.replace(at, secret.size(), kMask);
    }
    return out;
}
