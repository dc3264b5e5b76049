// The Base64 codec: any bytes survive encode and decode, through the inline encoder and the per-quantum
// steps alike, with line breaks and blanks in the text, and with a result fed back into the same codec;
// any text decodes without fault to no more bytes than it can hold.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "mail/Base64.h"

namespace {

// A variant that changes nothing: it takes the codec through its virtual steps one quantum at a time.
class CStepwiseBase64 : public CBase64 {};

bool IsAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::string Encoded(const CBase64& codec) { return std::string(codec.EncodedResult(), codec.EncodedLength()); }
std::string Decoded(const CBase64& codec) { return std::string(codec.DecodedResult(), codec.DecodedLength()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const size_t breakEvery = in.ConsumeIntegralInRange<size_t>(0, 80);
    const bool crlf = in.ConsumeBool();
    const std::string text = in.ConsumeRandomLengthString(2048);
    const std::string bytes = in.ConsumeRemainingBytesAsString();

    // A codec kept from run to run, as the SMTP client keeps its own: buffers are reused and grow.
    static CBase64 codec;
    static CStepwiseBase64 stepwise;

    codec.EncodeBlock(bytes.data(), bytes.size());
    const std::string encoded = Encoded(codec);
    FUZZ_CHECK(encoded.size() == CBase64::EncodedSize(bytes.size()));
    FUZZ_CHECK(std::strlen(codec.EncodedResult()) == encoded.size());
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (i + 2 >= encoded.size() && encoded[i] == '=') continue;
        FUZZ_CHECK(IsAlphabet(encoded[i]));
    }
    std::string direct(CBase64::EncodedSize(bytes.size()), '\0');
    FUZZ_CHECK(CBase64::EncodeTo(bytes.data(), bytes.size(), direct.data()) == direct.size());
    FUZZ_CHECK(direct == encoded);
    stepwise.EncodeBlock(bytes.data(), bytes.size());
    FUZZ_CHECK(Encoded(stepwise) == encoded);

    // The encoder's own result fed back to the same codec.
    codec.DecodeBlock(codec.EncodedResult(), codec.EncodedLength());
    FUZZ_CHECK(Decoded(codec) == bytes);
    codec.EncodeBlock(codec.DecodedResult(), codec.DecodedLength());
    FUZZ_CHECK(Encoded(codec) == encoded);

    // Line breaks and blanks are skipped.
    std::string broken;
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (breakEvery && i && i % breakEvery == 0) broken += crlf ? "\r\n" : " \t";
        broken += encoded[i];
    }
    stepwise.DecodeBlock(broken.data(), broken.size());
    FUZZ_CHECK(Decoded(stepwise) == bytes);

    // Anything at all.
    codec.DecodeBlock(text.data(), text.size());
    FUZZ_CHECK(codec.DecodedLength() <= text.size() / 4 * 3 + 2);
    stepwise.DecodeBlock(text.data(), text.size());
    FUZZ_CHECK(Decoded(stepwise) == Decoded(codec));
    std::string terminated = text.substr(0, text.find('\0'));
    codec.DecodeText(terminated.c_str());
    stepwise.DecodeBlock(terminated.data(), terminated.size());
    FUZZ_CHECK(Decoded(stepwise) == Decoded(codec));
    return 0;
}
