// Base64 codec (RFC 4648 alphabet, "=" padding, no line breaks) for the mail transport: login
// prompts and answers, and bodies that are not text. Every step is virtual so that a variant codec can
// replace any single one of them.
#pragma once

#include <cstddef>

class CBase64 {
public:
    // Encoding: count is the number of real input bytes (1 to 3). Decoding: the number of characters
    // (1 to 4), held as they came.
    struct Quantum {
        unsigned char value[4] = {0, 0, 0, 0};
        int count = 0;
    };

    CBase64() = default;
    CBase64(const CBase64&) = delete;
    CBase64& operator=(const CBase64&) = delete;

    // The operations below are in a fixed order; a variant codec overrides the steps it changes.
    virtual ~CBase64();
    virtual void EncodeText(const char* text);
    virtual void EncodeBlock(const void* data, size_t length);
    virtual void DecodeText(const char* text);
    virtual void DecodeBlock(const char* text, size_t length);
    // Both results are NUL-terminated and stay valid until the next operation on this codec.
    virtual const char* DecodedResult() const;
    virtual const char* EncodedResult() const;
    virtual void PrepareEncoded(size_t n);
    virtual void PreparePlain(size_t n);
    virtual void LoadForDecoding(const char* text, size_t length);
    virtual void LoadForEncoding(const void* data, size_t length);
    virtual void EncodeQuantum(const Quantum& q);
    virtual void DecodeQuantum(const Quantum& q);
    virtual void Split(const unsigned char bytes[3], unsigned char values[4]) const;
    virtual void Join(const unsigned char values[4], unsigned char bytes[3]) const;
    virtual bool IsSkipped(unsigned char c) const;

    size_t EncodedLength() const { return m_encoded.length; }
    // Real bytes only: pads and an incomplete last character add none.
    size_t DecodedLength() const { return m_plain.length; }

    // The encoding of n bytes written to out (which has room for EncodedSize(n)), without the steps above:
    // for callers that place the text themselves. Returns the characters written.
    static size_t EncodeTo(const void* data, size_t n, char* out);
    static size_t EncodedSize(size_t n) { return (n + 2) / 3 * 4; }

    // 0-63 for the alphabet (and its top-bit-set twins), kPad for "=", kInvalid for everything else.
    static const unsigned char* DecodeTable();
    static constexpr unsigned char kInvalid = 254;
    static constexpr unsigned char kPad = 255;

protected:
    struct Buffer {
        char* data = nullptr;
        size_t capacity = 0;
        size_t length = 0;
    };

    // Appends within the block, growing it first if a variant prepared too little.
    static void Append(Buffer& buffer, const void* bytes, size_t n);
    static void Prepare(Buffer& buffer, size_t n);
    static void Reserve(Buffer& buffer, size_t n);
    static bool Overlaps(const Buffer& buffer, const void* data, size_t length);

    Buffer m_plain;    // encoder input, decoder output
    Buffer m_encoded;  // encoder output, decoder input after filtering

private:
    void EncodeInline();
};
