/*
 * Tests the mail encoders: CBase64 against fixed vectors and round trips, a subclass that
 * overrides one virtual step, and the codec buffers growing in 4096-byte steps; then
 * ChooseTransferEncoding, WrapLines, EncodeQuotedPrintable, ToSevenBit and StuffDots one by one.
 * EncodeBody ties them together: it takes the requested encoding or chooses one, encodes, folds to
 * 76 columns, stuffs dots and reports the encoding's name, and it prints a timing line to stderr
 * only while RELAYMARK_DEBUG is set.
 */
#include "mail/Encoders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "mail/Base64.h"

namespace {

std::string Repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

std::string X(size_t n) { return std::string(n, 'x'); }

// Splits on CR LF only; the piece after the last separator is always pushed, so "a\r\n" gives
// {"a", ""} and "" gives {""}.
std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    for (;;) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos));
            return lines;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
}

// Decodes with a fresh codec and builds the string from DecodedLength, so NUL bytes in the result
// survive.
std::string Decode(const std::string& encoded) {
    CBase64 codec;
    codec.DecodeBlock(encoded.data(), encoded.size());
    return std::string(codec.DecodedResult(), codec.DecodedLength());
}

}  // namespace

TEST(Base64Test, EncodesKnownVectors) {
    struct Case {
        std::string plain;
        const char* encoded;
    } cases[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"foobar", "Zm9vYmFy"},
        {"Username:", "VXNlcm5hbWU6"},
        {"Password:", "UGFzc3dvcmQ6"},
        {std::string("\x00\xff\xfe", 3), "AP/+"},
        {std::string("\xfb\xef", 2), "++8="},
    };
    CBase64 codec;  // reused across cases on purpose
    for (const Case& c : cases) {
        // Each EncodeBlock replaces the previous result instead of appending to it, as the exact
        // comparison across reused cases shows.
        codec.EncodeBlock(c.plain.data(), c.plain.size());
        EXPECT_STREQ(codec.EncodedResult(), c.encoded) << c.plain;
        // The result is NUL-terminated and its length does not count the terminator.
        EXPECT_EQ(codec.EncodedLength(), std::strlen(c.encoded));
    }
    codec.EncodeText("abc");
    EXPECT_STREQ(codec.EncodedResult(), "YWJj");
}

TEST(Base64Test, DecodesKnownVectorsSkippingLayoutAndStrayCharacters) {
    struct Case {
        std::string encoded;
        std::string plain;
    } cases[] = {
        {"", ""},
        {"YQ==", "a"},
        {"YWI=", "ab"},
        {"YWJj", "abc"},
        {"VXNlcm5hbWU6", "Username:"},
        {"VXNl cm5h\r\nbWU6", "Username:"},     // space and CR LF between quanta
        {"\aZm\b9v\tY\nm\vF\fy\r ", "foobar"},  // every skipped control character
        {"Zm9v!YmFy*", "foobar"},               // outside the alphabet: dropped
        {"\xd9\xd1==", "a"},                    // top-bit twins of "YQ"
        {"YW", "a"},                            // unpadded tail
        {"YWI", "ab"},                          //
        {"Y", ""},                              // a lone character makes no byte
        {"YQ==YWJj", "aabc"},                   // a pad ends only its own group
        {"AP/+", std::string("\x00\xff\xfe", 3)},
    };
    CBase64 codec;
    for (const Case& c : cases) {
        codec.DecodeBlock(c.encoded.data(), c.encoded.size());
        EXPECT_EQ(std::string(codec.DecodedResult(), codec.DecodedLength()), c.plain) << c.encoded;
    }
    // The decoded result is NUL-terminated too, so it can be compared as a C string.
    codec.DecodeText("YQ==");
    EXPECT_STREQ(codec.DecodedResult(), "a");
}

TEST(Base64Test, RoundTripsEveryByteAndResultsFedBackIn) {
    std::string all;
    // 769 bytes of i × 7 modulo 256; 7 is odd, so every 256 consecutive values of i cover each
    // byte value, and 769 is 1 more than a multiple of 3, so the text ends in an "==" group.
    for (int i = 0; i < 256 * 3 + 1; ++i) all += static_cast<char>(i * 7);
    CBase64 codec;
    codec.EncodeBlock(all.data(), all.size());
    // Copied out before the codec is used again.
    std::string encoded = codec.EncodedResult();
    EXPECT_EQ(Decode(encoded), all);

    // Alternating use of one codec, with each result fed straight back in.
    codec.DecodeText("VXNlcm5hbWU6");
    // Each call takes as input a pointer into the same codec's other result buffer.
    codec.EncodeText(codec.DecodedResult());
    EXPECT_STREQ(codec.EncodedResult(), "VXNlcm5hbWU6");
    codec.DecodeText(codec.EncodedResult());
    EXPECT_STREQ(codec.DecodedResult(), "Username:");
}

namespace {

// A variant that replaces one step: the URL-safe alphabet.
class CUrlSafeBase64 : public CBase64 {
public:
    // Runs the base step, then rewrites the four characters that step appended to the encoded
    // buffer, so only the alphabet differs from the base codec.
    void EncodeQuantum(const Quantum& q) override {
        CBase64::EncodeQuantum(q);
        for (size_t i = m_encoded.length - 4; i < m_encoded.length; ++i) {
            if (m_encoded.data[i] == '+') m_encoded.data[i] = '-';
            if (m_encoded.data[i] == '/') m_encoded.data[i] = '_';
        }
    }
    size_t EncodedCapacity() const { return m_encoded.capacity; }
    size_t PlainCapacity() const { return m_plain.capacity; }
};

}  // namespace

TEST(Base64Test, VariantReplacesOneStepAndBuffersGrowInWholeSteps) {
    CUrlSafeBase64 codec;
    codec.EncodeBlock("", 0);
    EXPECT_STREQ(codec.EncodedResult(), "");
    // An empty job allocates nothing.
    EXPECT_EQ(codec.EncodedCapacity(), 0u);

    codec.EncodeBlock("\xfb\xff", 2);
    EXPECT_STREQ(codec.EncodedResult(), "-_8=");
    // The first allocation is 4096 bytes for both buffers, even for a 2-byte input.
    EXPECT_EQ(codec.EncodedCapacity(), 4096u);
    EXPECT_EQ(codec.PlainCapacity(), 4096u);

    std::string big(3000, 'z');
    codec.EncodeBlock(big.data(), big.size());  // 6000 bytes reserved for the output
    // The 6000 bytes reserved round up to the next multiple of 4096, i.e. 8192.
    EXPECT_EQ(codec.EncodedCapacity(), 8192u);
    // 3000 bytes make 1000 groups of three, hence 4000 characters.
    EXPECT_EQ(codec.EncodedLength(), 4000u);
    codec.EncodeBlock("a", 1);  // a smaller job keeps the block
    EXPECT_EQ(codec.EncodedCapacity(), 8192u);
    EXPECT_STREQ(codec.EncodedResult(), "YQ==");
}

TEST(EncodersTest, ChooseTransferEncoding) {
    std::string hundred = X(100);
    // 100 bytes, 10 of them control bytes outside the text set: 90 % plain.
    std::string tenPercent = X(90) + std::string(10, '\x01');
    std::string elevenPercent = X(89) + std::string(11, '\x01');
    struct Case {
        std::string input;
        int expected;
    } cases[] = {
        {"", Encoding7Bit},
        {"Relaymark notification of address change: 203.0.113.7", Encoding7Bit},
        {"line\r\nline\r\n\ttab", Encoding7Bit},
        {hundred + "\xE9", Encoding8Bit},
        {tenPercent, Encoding8Bit},                      // 90 % plain
        {elevenPercent, EncodingBase64},                 // 89 % plain
        {X(77) + "\r\n", EncodingQuotedPrintable},       //
        {X(76) + "\r\n", Encoding7Bit},                  // exactly 76 is not long
        {"a\r\n" + X(76) + "\r", Encoding7Bit},          // the LF of CR LF is not counted
        {"\n" + X(76) + "\r", EncodingQuotedPrintable},  // a bare LF is
        {X(200), Encoding7Bit},                          // a last line without CR is not measured
        {X(77) + "\r\n\xE9", EncodingQuotedPrintable},   // long lines win over 8-bit
    };
    // A CR-terminated line over 76 characters picks quoted-printable first; otherwise, with any
    // unsafe byte, at least 90 % plain bytes picks 8bit and fewer picks base64; tab, CR and LF
    // count as plain.
    for (const Case& c : cases)
        EXPECT_EQ(ChooseTransferEncoding(c.input.data(), c.input.size()), c.expected) << c.input;
}

TEST(EncodersTest, WrapLines) {
    std::string words = "abcd";
    for (int i = 0; i < 19; ++i) words += " abcd";  // 99 characters
    std::string letters = Repeat("abcdefghij", 20);
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"short", "short"},
        {"short\r\n", "short\r\n"},
        {letters, letters.substr(0, 76) + "\r\n" + letters.substr(76, 76) + "\r\n" + letters.substr(152)},
        {words, words.substr(0, 75) + "\r\n" + words.substr(75)},  // the space ends the first line
        {X(80) + "\r\nb", X(76) + "\r\n" + X(4) + "\r\nb"},
        {"a\rb\nc", "a\r\nb\nc"},  // CR alone ends a line, LF alone does not
        {X(76), X(76)},
        // A break character exists, but not within reach: cut hard at the width.
        {X(100) + " y", X(76) + "\r\n" + X(24) + " y"},
        {"-" + X(100), "-\r\n" + X(76) + "\r\n" + X(24)},
        {X(70) + ", " + X(70) + "\r\n\r\n", X(70) + ", \r\n" + X(70) + "\r\n\r\n"},
    };
    // Lines are broken after the last space, comma-space or hyphen within the width, and the break
    // character stays at the end of the line; with none in reach the line is cut at exactly the
    // width.
    for (const Case& c : cases) EXPECT_EQ(WrapLines(c.input, 76), c.expected) << c.input;
    // A width of 0 turns wrapping off.
    EXPECT_EQ(WrapLines("a b c", 0), "a b c");
}

TEST(EncodersTest, QuotedPrintable) {
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"a=b", "a=3Db"},
        {"caf\xE9", "caf=E9"},
        {std::string("a\0b\x01\x1f\x7f\xff", 7), "a=00b=01=1F=7F=FF"},
        {"keep\ttab and spaces", "keep\ttab and spaces"},
        {"end \r\nnext", "end=20\r\nnext"},
        {"tab\t\r\n", "tab=09\r\n"},
        {"last ", "last=20"},
        {"a\rb", "a\r\nb"},  // bare CR becomes a line end
        {"a\nb", "a\nb"},    // bare LF passes
        {"\r\n\r\n", "\r\n\r\n"},
        {X(76), X(76)},
        {X(77), X(75) + "=\r\nxx"},
        {X(100), X(75) + "=\r\n" + X(25)},
        {X(200) + "\r\n", X(75) + "=\r\n" + X(75) + "=\r\n" + X(50) + "\r\n"},
        // Escapes near the cut stay whole.
        {X(72) + "\xE9" + X(10), X(72) + "=E9=\r\n" + X(10)},  // at 73-75
        {X(73) + "\xE9" + X(10), X(73) + "=\r\n=E9" + X(10)},  // at 74-76
        {X(74) + "\xE9" + X(10), X(74) + "=\r\n=E9" + X(10)},  // at 75-77
        {X(75) + " ", X(75) + "=\r\n=20"},                     // escaping the blank makes it long
        {X(73) + " \r\n", X(73) + "=20\r\n"},                  // 76 with the escape: no break
    };
    // Soft breaks come after 75 characters plus "=", so an encoded line never passes 76; an escape
    // that would cross column 75 moves to the next line whole, and a blank before a line end or at
    // the end of text is escaped.
    for (const Case& c : cases) EXPECT_EQ(EncodeQuotedPrintable(c.input), c.expected) << c.input;
}

TEST(EncodersTest, SevenBitAndDotStuffing) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    std::string seven = ToSevenBit(all);
    ASSERT_EQ(seven.size(), 256u);
    // Bytes from 0x7F (DEL included) upward become '?', everything below is kept, control
    // characters included, and the length is unchanged.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(seven[i], i >= 0x7F ? '?' : static_cast<char>(i)) << i;

    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"a\r\n.\r\nb", "a\r\n..\r\nb"},
        {".start\r\n", "..start\r\n"},
        {"\r\n..", "\r\n..."},
        {"a.b. c\r\nd.", "a.b. c\r\nd."},
        {"a\n.b\r.c", "a\n.b\r.c"},  // only CR LF starts a line on the wire
        {".\r\n.\r\n.", "..\r\n..\r\n.."},
    };
    // A '.' at the start of the text or right after CR LF is doubled; dots elsewhere are left
    // alone.
    for (const Case& c : cases) EXPECT_EQ(StuffDots(c.input), c.expected) << c.input;
}

TEST(EncodeBodyTest, PicksFoldsAndStuffs) {
    struct Case {
        int encoding;
        std::string text;
        const char* name;
        std::string expected;
    } cases[] = {
        {EncodingAuto, "", "7bit", ""},
        {EncodingAuto, "Relaymark notification of address change: 203.0.113.7", "7bit",
         "Relaymark notification of address change: 203.0.113.7"},
        {EncodingAuto, ".hidden\r\n.\r\nend", "7bit", "..hidden\r\n..\r\nend"},
        {EncodingAuto, "caf\xE9 au lait", "8bit", "caf\xE9 au lait"},
        {EncodingAuto, "caf\xE9", "base64", "Y2Fm6Q=="},  // a quarter of it unsafe
        {EncodingAuto, X(80) + "\r\n.x", "quoted-printable", X(75) + "=\r\nxxxxx\r\n..x"},
        {Encoding7Bit, "caf\xE9 " + X(80), "7bit", "caf? \r\n" + X(76) + "\r\n" + X(4)},
        {Encoding8Bit, "caf\xE9", "8bit", "caf\xE9"},
        {EncodingQuotedPrintable, "caf\xE9", "quoted-printable", "caf=E9"},
        {EncodingBase64, "abc", "base64", "YWJj"},
        {9, "abc", "7bit", "abc"},  // out of range: chosen automatically
        // A NUL cannot travel as text: base64 instead of losing what follows it.
        {EncodingAuto, std::string("text\0more text here", 19), "base64", "dGV4dABtb3JlIHRleHQgaGVyZQ=="},
        {Encoding8Bit, std::string("a\0b", 3), "base64", "YQBi"},
    };
    for (const Case& c : cases) {
        // Worked examples: "caf\xE9" has 1 unsafe byte in 4, 75 % plain, so auto picks base64,
        // while "caf\xE9 au lait" has 1 in 12 and stays 8bit; forced 7bit first turns the byte
        // into '?' and then wraps after the space.
        CEncodedBody body = EncodeBody(c.encoding, c.text);
        EXPECT_STREQ(body.name, c.name) << c.text;
        EXPECT_EQ(body.text, c.expected) << c.text;
    }
}

TEST(EncodeBodyTest, RawBytesGoAsBase64InLinesOf76) {
    std::mt19937 random(7);
    std::string raw(1000, '\0');
    for (char& c : raw) c = static_cast<char>(random());
    // When raw bytes are given, the text argument plays no part.
    CEncodedBody body = EncodeBody(EncodingAuto, "ignored text", raw.data(), raw.size());
    EXPECT_STREQ(body.name, "base64");
    std::vector<std::string> lines = SplitCrLf(body.text);
    // 1000 bytes make 334 groups of three, 1336 characters: 17 full lines of 76 and a last line of
    // 44.
    ASSERT_EQ(lines.size(), 18u);  // 1336 characters
    for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 76u);
    EXPECT_EQ(lines.back().size(), 1336u - 17 * 76);
    EXPECT_EQ(Decode(body.text), raw);
}

namespace {
class CStepwiseBase64 : public CBase64 {};  // no override: runs every step through the virtual calls
}  // namespace

TEST(EncodeBodyTest, Base64BodyIsTheCodecsTextFoldedAt76) {
    std::mt19937 random(11);
    CBase64 inline_;
    CStepwiseBase64 stepwise;
    // 57 bytes encode to exactly 76 characters, so 56–58 and 113–115 sit on either side of one and
    // two full lines, and 57 × 1000 gives exactly 1000 lines.
    for (size_t n : {0, 1, 2, 3, 56, 57, 58, 113, 114, 115, 171, 300, 57 * 1000, 57 * 1000 + 1}) {
        std::string raw(n, '\0');
        for (char& c : raw) c = static_cast<char>(random());
        inline_.EncodeBlock(raw.data(), raw.size());
        stepwise.EncodeBlock(raw.data(), raw.size());
        // Both codecs must produce identical text for every size before EncodeBody is compared
        // with them.
        ASSERT_STREQ(inline_.EncodedResult(), stepwise.EncodedResult()) << n;
        EXPECT_EQ(EncodeBody(EncodingBase64, {}, raw.data(), raw.size()).text, WrapLines(inline_.EncodedResult(), 76))
            << n;
    }
}

TEST(EncodeBodyTest, TimingLineOnlyWhileDebugIsSet) {
    ::unsetenv("RELAYMARK_DEBUG");
    // gtest's capture of the process's stderr surrounds each call, so only EncodeBody's own output
    // is seen.
    testing::internal::CaptureStderr();
    EncodeBody(EncodingAuto, "quiet");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    ::setenv("RELAYMARK_DEBUG", "1", 1);
    testing::internal::CaptureStderr();
    EncodeBody(EncodingAuto, "loud");
    std::string err = testing::internal::GetCapturedStderr();
    ::unsetenv("RELAYMARK_DEBUG");
    EXPECT_TRUE(err.rfind("Encoding took ", 0) == 0) << err;
    // "Encoding took " and "ms\n" make 17 characters, so a longer line has at least one character
    // of duration between them.
    EXPECT_TRUE(err.size() > 17 && err.compare(err.size() - 3, 3, "ms\n") == 0) << err;
}
