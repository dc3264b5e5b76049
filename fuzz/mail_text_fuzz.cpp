// The mail text encoders on any body: quoted-printable keeps every line within 76 characters, ends no
// line in a blank and decodes back to the text; folding keeps every line within the width, breaks where
// the rule says and loses nothing; dot-stuffing is undone exactly; the transfer-encoding choice matches
// its plain definition; the base64 body is the folded base64 text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "mail/Base64.h"
#include "mail/Encoders.h"

namespace {

bool IsBreakChar(char c) { return c == ' ' || c == '-' || c == ';' || c == '.' || c == ',' || c == '?' || c == '!'; }

// The text's lines as the encoders see them: a CR LF or a CR alone ends a line, an LF alone is text.
struct Line {
    std::string content;
    bool hasEnd;
};
std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t cr = text.find('\r', pos);
        if (cr == std::string_view::npos) {
            lines.push_back({std::string(text.substr(pos)), false});
            break;
        }
        lines.push_back({std::string(text.substr(pos, cr - pos)), true});
        pos = cr + 1;
        if (pos < text.size() && text[pos] == '\n') ++pos;
    }
    return lines;
}

// Output split at every CR LF.
std::vector<std::string> OutputLines(std::string_view out) {
    std::vector<std::string> lines;
    size_t pos = 0;
    for (;;) {
        size_t end = out.find("\r\n", pos);
        lines.emplace_back(out.substr(pos, end == std::string_view::npos ? end : end - pos));
        if (end == std::string_view::npos) break;
        pos = end + 2;
    }
    return lines;
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An LF alone is text to these encoders and passes as it is; everything else outside printable ASCII and
// TAB is escaped.
void CheckQuotedPrintable(std::string_view text) {
    std::string qp = EncodeQuotedPrintable(text);
    std::vector<std::string> lines = OutputLines(qp);
    std::string decoded;
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        FUZZ_CHECK(line.size() <= 76);
        FUZZ_CHECK(line.find('\r') == std::string::npos);
        if (!line.empty()) FUZZ_CHECK(line.back() != ' ' && line.back() != '\t');
        bool soft = false;
        for (size_t i = 0; i < line.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(line[i]);
            FUZZ_CHECK(c == '\t' || c == '\n' || (c >= 32 && c <= 126));
            if (c != '=') {
                decoded += line[i];
            } else if (i + 1 == line.size()) {
                soft = true;
            } else {
                FUZZ_CHECK(i + 2 < line.size() && Hex(line[i + 1]) >= 0 && Hex(line[i + 2]) >= 0);
                decoded += static_cast<char>(Hex(line[i + 1]) * 16 + Hex(line[i + 2]));
                i += 2;
            }
        }
        bool last = n + 1 == lines.size();
        FUZZ_CHECK(!(soft && last));
        if (!soft && !last) decoded += "\r\n";
    }
    std::string expected;
    for (const Line& line : SplitLines(text)) expected += line.content + (line.hasEnd ? "\r\n" : "");
    FUZZ_CHECK(decoded == expected);
}

void CheckWrap(std::string_view text, size_t width) {
    std::string out = WrapLines(text, width);
    std::vector<std::string> pieces = OutputLines(out);
    std::vector<Line> lines = SplitLines(text);
    size_t next = 0;
    for (const Line& line : lines) {
        std::string_view rest = line.content;
        for (;;) {
            FUZZ_CHECK(next < pieces.size());
            const std::string& piece = pieces[next++];
            if (width > 0) FUZZ_CHECK(piece.size() <= width);
            FUZZ_CHECK(rest.substr(0, piece.size()) == piece);
            if (piece.size() == rest.size()) break;
            // A piece cut short ends after the last break character within reach, or is cut hard at
            // width when there is none.
            FUZZ_CHECK(width > 0 && !piece.empty());
            std::string_view reach = rest.substr(0, width);
            size_t lastBreak = std::string_view::npos;
            for (size_t k = reach.size(); k > 0; --k)
                if (IsBreakChar(reach[k - 1])) {
                    lastBreak = k;
                    break;
                }
            FUZZ_CHECK(piece.size() == (lastBreak == std::string_view::npos ? width : lastBreak));
            rest.remove_prefix(piece.size());
        }
    }
    // Only the last line may lack its end; the output then ends without one as well.
    bool endsOpen = !lines.empty() && !lines.back().hasEnd;
    FUZZ_CHECK(next == pieces.size() - (endsOpen ? 0 : 1));
    if (!endsOpen) FUZZ_CHECK(pieces.back().empty());
}

void CheckStuffing(const std::string& text) {
    std::string stuffed = StuffDots(text);
    std::string unstuffed;
    for (size_t i = 0; i < stuffed.size(); ++i) {
        bool lineStart = i == 0 || (i >= 2 && stuffed[i - 1] == '\n' && stuffed[i - 2] == '\r');
        if (lineStart && stuffed[i] == '.') {
            FUZZ_CHECK(i + 1 < stuffed.size() && stuffed[i + 1] == '.');
            ++i;
        }
        unstuffed += stuffed[i];
    }
    FUZZ_CHECK(unstuffed == text);
}

void CheckChoice(std::string_view text) {
    size_t plain = 0;
    for (unsigned char c : text) plain += c == '\t' || c == '\n' || c == '\r' || (c >= 32 && c <= 126);
    bool longLine = false;
    std::vector<Line> lines = SplitLines(text);
    for (const Line& line : lines) longLine = longLine || (line.hasEnd && line.content.size() > 76);
    int expected = text.empty()                     ? Encoding7Bit
                   : plain * 100 < 90 * text.size() ? EncodingBase64
                   : longLine                       ? EncodingQuotedPrintable
                   : plain < text.size()            ? Encoding8Bit
                                                    : Encoding7Bit;
    FUZZ_CHECK(ChooseTransferEncoding(text.data(), text.size()) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    size_t width = in.ConsumeIntegralInRange<size_t>(0, 100);
    std::string text = in.ConsumeRemainingBytesAsString();

    CheckQuotedPrintable(text);
    CheckWrap(text, width);
    CheckStuffing(text);
    CheckChoice(text);

    std::string base64(CBase64::EncodedSize(text.size()), '\0');
    CBase64::EncodeTo(text.data(), text.size(), base64.data());
    FUZZ_CHECK(EncodeBody(EncodingBase64, text).text == WrapLines(base64, 76));
    return 0;
}
