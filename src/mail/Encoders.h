// Byte-string transformations for mail bodies: choice of transfer encoding, line folding,
// quoted-printable (RFC 2045), 7-bit sanitising, SMTP dot-stuffing (RFC 5321) and the body encoder that
// strings them together. Texts are 8-bit strings; nothing here knows about character sets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// TransferEncoding values as stored in a body part.
enum : int {
    EncodingAuto = 0,
    Encoding7Bit = 1,
    Encoding8Bit = 2,
    EncodingQuotedPrintable = 3,
    EncodingBase64 = 4,
};

// The Content-Transfer-Encoding name of 1-4; "" for anything else.
const char* TransferEncodingName(int encoding);

// 4 when more than 10 % of the bytes are neither TAB, LF, CR nor printable ASCII; else 3 with a CR-ended
// line over 76 characters; else 2 with any such byte; else 1. An empty body is plain text: 1.
int ChooseTransferEncoding(const void* bytes, size_t n);

// Folds every line (ended by CR or CR LF; an LF alone is text) to at most width characters, after the
// last of " -;.,?!" in reach, or hard at width when there is none. Line ends come out as CR LF.
// width 0 folds nothing.
std::string WrapLines(std::string_view text, size_t width);

// The whole text, a NUL too (as =00); lines of at most 76 characters, longer ones get soft breaks.
std::string EncodeQuotedPrintable(std::string_view text);

// Bytes 0x7F-0xFF become "?"; the length stays.
std::string ToSevenBit(std::string_view text);

// Doubles the "." that begins the text and every "." that follows a CR LF.
std::string StuffDots(std::string text);

struct CEncodedBody {
    std::string text;
    const char* name = "";  // the Content-Transfer-Encoding used
};

// Encodes a body part (text) or an attachment (raw bytes, when raw is not null), folded and dot-stuffed
// for the DATA stream. Input holding a NUL cannot travel as 7bit or 8bit text: it goes as base64 then.
// Encodings outside 0-4 choose automatically.
CEncodedBody EncodeBody(int encoding, std::string_view text, const void* raw = nullptr, size_t rawLength = 0);
