#include "mail/Encoders.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mail/Base64.h"
#include "platform/Clock.h"

namespace {

constexpr size_t kMaxLine = 76;
const char kHex[] = "0123456789ABCDEF";

bool IsPlain(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || (c >= 32 && c <= 126); }

// Plain bytes counted 16 at a time; a lane counts at most 255 before the sum is taken.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));
constexpr size_t kCountChunk = 16 * 255;

uint64_t CountPlain(const unsigned char* p, size_t n) {
    Bytes16 lanes = {};
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        Bytes16 v;
        std::memcpy(&v, p + i, 16);
        Bytes16 plain =
            (Bytes16)((v >= 32) & (v <= 126)) | (Bytes16)(v == '\t') | (Bytes16)(v == '\n') | (Bytes16)(v == '\r');
        lanes -= plain;  // a true lane is all ones: -1
    }
    uint64_t count = 0;
    for (int k = 0; k < 16; ++k) count += lanes[k];
    for (; i < n; ++i) count += IsPlain(p[i]);
    return count;
}

// A CR-ended line longer than 76 characters; the LF of a CR LF belongs to the line end before it.
bool HasLongLine(const unsigned char* p, size_t n) {
    size_t lineStart = 0;
    size_t pos = 0;
    while (const void* hit = std::memchr(p + pos, '\r', n - pos)) {
        size_t cr = static_cast<size_t>(static_cast<const unsigned char*>(hit) - p);
        if (cr - lineStart > kMaxLine) return true;
        pos = cr + 1;
        lineStart = (pos < n && p[pos] == '\n') ? pos + 1 : pos;
        if (pos >= n) break;
    }
    return false;
}

bool IsBreakChar(unsigned char c) {
    return c == ' ' || c == '-' || c == ';' || c == '.' || c == ',' || c == '?' || c == '!';
}

bool HasBreakChar(std::string_view line) {
    for (unsigned char c : line)
        if (IsBreakChar(c)) return true;
    return false;
}

// One line of the text: where its content ends, whether a CR ended it, and where the next one starts
// (a CR LF pair is one line end, a CR alone is one too, an LF alone is text).
struct LineSpan {
    std::string_view content;
    bool hasEnd;
    size_t next;
};

LineSpan NextLine(std::string_view text, size_t pos) {
    const void* hit = std::memchr(text.data() + pos, '\r', text.size() - pos);
    if (!hit) return {text.substr(pos), false, text.size()};
    size_t cr = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    size_t next = cr + 1;
    if (next < text.size() && text[next] == '\n') ++next;
    return {text.substr(pos, cr - pos), true, next};
}

constexpr struct QpEscapes {
    bool escape[256] = {};
    constexpr QpEscapes() {
        for (int c = 0; c < 256; ++c)
            escape[c] = c == '=' || c >= 0x7F || (c < 32 && c != '\t' && c != '\n' && c != '\r');
    }
} kQpEscapes;

bool NeedsQpEscape(unsigned char c) { return kQpEscapes.escape[c]; }

void EmitQpLine(std::string& out, std::string_view line, bool hasEnd) {
    std::string blankEscaped;
    std::string_view rest = line;
    for (;;) {
        if (rest.size() > kMaxLine) {
            // Never split a three-character escape across the soft break.
            size_t piece = 75;
            if (rest[74] == '=')
                piece = 74;
            else if (rest[73] == '=')
                piece = 73;
            out.append(rest.substr(0, piece));
            out += "=\r\n";
            rest.remove_prefix(piece);
            continue;
        }
        if (rest.empty()) break;
        char last = rest.back();
        if (last == ' ' || last == '\t') {
            // A blank at the end of a line would be stripped in transit.
            std::string escaped(rest.substr(0, rest.size() - 1));
            escaped += last == ' ' ? "=20" : "=09";
            blankEscaped = std::move(escaped);
            rest = blankEscaped;
            continue;
        }
        out.append(rest);
        break;
    }
    if (hasEnd) out += "\r\n";
}

// The same text as WrapLines(Base64 of input, 76): base64 holds neither a CR nor a break character, so
// folding cuts every 76 characters. Written in one pass straight into the body, since a body can be large.
std::string Base64Lines(std::string_view input) {
    constexpr size_t kLineBytes = kMaxLine / 4 * 3;  // 57 bytes make a full line
    size_t chars = CBase64::EncodedSize(input.size());
    size_t lines = (chars + kMaxLine - 1) / kMaxLine;
    std::string out(chars + (lines > 0 ? 2 * (lines - 1) : 0), '\0');
    char* o = out.data();
    for (size_t i = 0; i < input.size(); i += kLineBytes) {
        if (i > 0) {
            *o++ = '\r';
            *o++ = '\n';
        }
        o += CBase64::EncodeTo(input.data() + i, std::min(kLineBytes, input.size() - i), o);
    }
    return out;
}

bool DebugOutputEnabled() { return std::getenv("RELAYMARK_DEBUG") != nullptr; }

}  // namespace

const char* TransferEncodingName(int encoding) {
    switch (encoding) {
        case Encoding7Bit:
            return "7bit";
        case Encoding8Bit:
            return "8bit";
        case EncodingQuotedPrintable:
            return "quoted-printable";
        case EncodingBase64:
            return "base64";
        default:
            return "";
    }
}

int ChooseTransferEncoding(const void* bytes, size_t n) {
    if (n == 0) return Encoding7Bit;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    uint64_t plain = 0;
    for (size_t i = 0; i < n;) {
        size_t end = std::min(n, i + kCountChunk);
        plain += CountPlain(p + i, end - i);
        i = end;
        // Once the unsafe bytes seen rule out 90 % plain, the rest cannot change the answer.
        uint64_t unsafeSeen = i - plain;
        if ((n - unsafeSeen) * 100 < uint64_t{90} * n) return EncodingBase64;
    }
    if (plain * 100 / n <= 89) return EncodingBase64;
    if (HasLongLine(p, n)) return EncodingQuotedPrintable;
    if (plain < n) return Encoding8Bit;
    return Encoding7Bit;
}

std::string WrapLines(std::string_view text, size_t width) {
    std::string out;
    if (text.empty()) return out;
    out.reserve(text.size() + (text.size() / 60) * 2);
    size_t pos = 0;
    while (pos < text.size()) {
        LineSpan line = NextLine(text, pos);
        std::string_view rest = line.content;
        if (width > 0) {
            bool breakable = HasBreakChar(rest);
            while (rest.size() > width) {
                // With no break character in reach the piece is cut hard at width, so no piece is longer
                // than width and nothing is dropped.
                size_t cut = width;
                if (breakable) {
                    for (size_t k = width; k > 0; --k) {
                        if (IsBreakChar(static_cast<unsigned char>(rest[k - 1]))) {
                            cut = k;
                            break;
                        }
                    }
                }
                out.append(rest.substr(0, cut));
                out += "\r\n";
                rest.remove_prefix(cut);
            }
        }
        out.append(rest);
        if (line.hasEnd) out += "\r\n";
        pos = line.next;
    }
    return out;
}

// Escaping leaves CR and LF alone, so the text is split into lines first and each line escaped into a
// scratch buffer that is reused, instead of escaping a second copy of the whole text.
std::string EncodeQuotedPrintable(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 16);
    std::string escaped;
    size_t pos = 0;
    while (pos < text.size()) {
        LineSpan line = NextLine(text, pos);
        escaped.clear();
        const char* p = line.content.data();
        const char* end = p + line.content.size();
        while (p < end) {
            const char* run = p;
            while (p < end && !NeedsQpEscape(static_cast<unsigned char>(*p))) ++p;
            escaped.append(run, static_cast<size_t>(p - run));
            if (p == end) break;
            unsigned char c = static_cast<unsigned char>(*p++);
            char code[3] = {'=', kHex[c >> 4], kHex[c & 15]};
            escaped.append(code, 3);
        }
        EmitQpLine(out, escaped, line.hasEnd);
        pos = line.next;
    }
    return out;
}

std::string ToSevenBit(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) >= 0x7F) c = '?';
    return out;
}

std::string StuffDots(std::string text) {
    auto startsLine = [&text](size_t pos) {
        return pos == 0 || (pos >= 2 && text[pos - 1] == '\n' && text[pos - 2] == '\r');
    };
    size_t extra = 0;
    for (size_t pos = text.find('.'); pos != std::string::npos; pos = text.find('.', pos + 1))
        if (startsLine(pos)) ++extra;
    if (extra == 0) return text;
    std::string out;
    out.reserve(text.size() + extra);
    size_t done = 0;
    for (size_t pos = text.find('.'); pos != std::string::npos; pos = text.find('.', pos + 1)) {
        if (!startsLine(pos)) continue;
        out.append(text, done, pos - done);
        out += '.';
        done = pos;
    }
    out.append(text, done, std::string::npos);
    return out;
}

CEncodedBody EncodeBody(int encoding, std::string_view text, const void* raw, size_t rawLength) {
    uint64_t started = TickCount();
    std::string_view input = raw ? std::string_view(static_cast<const char*>(raw), rawLength) : text;
    if (encoding < Encoding7Bit || encoding > EncodingBase64)
        encoding = ChooseTransferEncoding(input.data(), input.size());
    if ((encoding == Encoding7Bit || encoding == Encoding8Bit) && input.find('\0') != std::string_view::npos)
        encoding = EncodingBase64;

    CEncodedBody body;
    body.name = TransferEncodingName(encoding);
    switch (encoding) {
        case Encoding7Bit:
            body.text = WrapLines(ToSevenBit(input), kMaxLine);
            break;
        case Encoding8Bit:
            body.text = WrapLines(input, kMaxLine);
            break;
        case EncodingQuotedPrintable:
            body.text = EncodeQuotedPrintable(input);
            break;
        default:
            body.text = Base64Lines(input);
    }
    // Base64 text holds no ".", so only the text encodings need stuffing.
    if (encoding != EncodingBase64) body.text = StuffDots(std::move(body.text));

    if (DebugOutputEnabled()) std::fprintf(stderr, "Encoding took %dms\n", static_cast<int>(TickCount() - started));
    return body;
}
