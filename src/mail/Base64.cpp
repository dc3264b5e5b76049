#include "mail/Base64.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <typeinfo>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kBlockStep = 4096;

char* Allocate(size_t size) {
    void* p = std::malloc(size);
    if (!p) throw std::bad_alloc();
    return static_cast<char*>(p);
}

size_t BlockFor(size_t n) { return (n / kBlockStep + 1) * kBlockStep; }

// Two alphabet characters for every 12-bit value: a group of three bytes is two lookups.
const char (*PairTable())[2] {
    static const struct Pairs {
        char pair[4096][2];
        Pairs() {
            for (int i = 0; i < 4096; ++i) {
                pair[i][0] = kAlphabet[i >> 6];
                pair[i][1] = kAlphabet[i & 63];
            }
        }
    } table;
    return table.pair;
}

}  // namespace

// Preparing a buffer discards its content, so input that lives in it (a result fed back in) is copied first.
bool CBase64::Overlaps(const Buffer& buffer, const void* data, size_t length) {
    if (!buffer.data || !data || length == 0) return false;
    auto p = reinterpret_cast<uintptr_t>(data);
    auto b = reinterpret_cast<uintptr_t>(buffer.data);
    return p < b + buffer.capacity && b < p + length;
}

CBase64::~CBase64() {
    std::free(m_plain.data);
    std::free(m_encoded.data);
}

void CBase64::EncodeText(const char* text) { EncodeBlock(text, text ? std::strlen(text) : 0); }

void CBase64::EncodeBlock(const void* data, size_t length) {
    LoadForEncoding(data, length);
    PrepareEncoded(2 * length);
    // The plain codec runs its own steps inline; a variant goes through its virtual steps one quantum at a
    // time, so whatever it replaces is used.
    if (typeid(*this) == typeid(CBase64)) {
        EncodeInline();
        return;
    }
    const unsigned char* in = reinterpret_cast<const unsigned char*>(m_plain.data);
    size_t n = m_plain.length;
    Quantum q;
    q.count = 3;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        q.value[0] = in[i];
        q.value[1] = in[i + 1];
        q.value[2] = in[i + 2];
        EncodeQuantum(q);
    }
    if (i < n) {
        q = Quantum();
        // One or two bytes are left here.
        q.count = n - i == 1 ? 1 : 2;
        q.value[0] = in[i];
        if (q.count == 2) q.value[1] = in[i + 1];
        EncodeQuantum(q);
    }
}

void CBase64::DecodeText(const char* text) { DecodeBlock(text, text ? std::strlen(text) : 0); }

void CBase64::DecodeBlock(const char* text, size_t length) {
    LoadForDecoding(text, length);
    PreparePlain(length);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(m_encoded.data);
    size_t n = m_encoded.length;
    Quantum q;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        q.count = 4;
        std::memcpy(q.value, in + i, 4);
        DecodeQuantum(q);
    }
    if (i < n) {
        q = Quantum();
        q.count = static_cast<int>(n - i);
        std::memcpy(q.value, in + i, n - i);
        DecodeQuantum(q);
    }
}

const char* CBase64::DecodedResult() const { return m_plain.data ? m_plain.data : ""; }

const char* CBase64::EncodedResult() const { return m_encoded.data ? m_encoded.data : ""; }

void CBase64::PrepareEncoded(size_t n) { Prepare(m_encoded, n); }

void CBase64::PreparePlain(size_t n) { Prepare(m_plain, n); }

// Characters outside the alphabet are dropped with the skipped ones: the decoder only ever sees server
// prompts, and a stray byte must not turn into data.
void CBase64::LoadForDecoding(const char* text, size_t length) {
    if (Overlaps(m_encoded, text, length)) {
        std::string copy(text, length);
        LoadForDecoding(copy.data(), copy.size());
        return;
    }
    PrepareEncoded(length);
    const unsigned char* table = DecodeTable();
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    char* out = m_encoded.data;
    size_t kept = 0;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = in[i];
        if (IsSkipped(c) || table[c] == kInvalid) continue;
        out[kept++] = static_cast<char>(c);
    }
    m_encoded.length = kept;
    if (out) out[kept] = '\0';
}

void CBase64::LoadForEncoding(const void* data, size_t length) {
    if (Overlaps(m_plain, data, length)) {
        std::string copy(static_cast<const char*>(data), length);
        LoadForEncoding(copy.data(), copy.size());
        return;
    }
    PreparePlain(length);
    Append(m_plain, data, length);
}

void CBase64::EncodeQuantum(const Quantum& q) {
    unsigned char values[4];
    Split(q.value, values);
    char out[4] = {kAlphabet[values[0]], kAlphabet[values[1]], kAlphabet[values[2]], kAlphabet[values[3]]};
    if (q.count < 3) out[3] = '=';
    if (q.count < 2) out[2] = '=';
    Append(m_encoded, out, 4);
}

// A group yields one byte less than its characters before the first pad: "YQ==" gives one byte, a lone
// trailing character gives none.
void CBase64::DecodeQuantum(const Quantum& q) {
    const unsigned char* table = DecodeTable();
    unsigned char values[4] = {0, 0, 0, 0};
    int real = 0;
    bool padded = false;
    for (int k = 0; k < q.count && k < 4; ++k) {
        unsigned char v = table[q.value[k]];
        if (v == kPad) padded = true;
        if (v >= 64) continue;
        values[k] = v;
        if (!padded) ++real;
    }
    unsigned char bytes[3];
    Join(values, bytes);
    if (real > 1) Append(m_plain, bytes, static_cast<size_t>(real - 1));
}

void CBase64::Split(const unsigned char bytes[3], unsigned char values[4]) const {
    values[0] = bytes[0] >> 2;
    values[1] = static_cast<unsigned char>(((bytes[0] & 3) << 4) | (bytes[1] >> 4));
    values[2] = static_cast<unsigned char>(((bytes[1] & 15) << 2) | (bytes[2] >> 6));
    values[3] = bytes[2] & 63;
}

void CBase64::Join(const unsigned char values[4], unsigned char bytes[3]) const {
    bytes[0] = static_cast<unsigned char>((values[0] << 2) | ((values[1] >> 4) & 3));
    bytes[1] = static_cast<unsigned char>((values[1] << 4) | ((values[2] >> 2) & 15));
    bytes[2] = static_cast<unsigned char>((values[2] << 6) | (values[3] & 63));
}

bool CBase64::IsSkipped(unsigned char c) const { return (c >= 7 && c <= 13) || c == ' '; }

const unsigned char* CBase64::DecodeTable() {
    // Built once per process; every codec shares it.
    static const struct Table {
        unsigned char entry[256];
        Table() {
            std::memset(entry, kInvalid, sizeof entry);
            for (int i = 0; i < 64; ++i) {
                unsigned char c = static_cast<unsigned char>(kAlphabet[i]);
                entry[c] = static_cast<unsigned char>(i);
                entry[c + 128] = static_cast<unsigned char>(i);
            }
            entry[static_cast<unsigned char>('=')] = kPad;
            entry['=' + 128] = kPad;
        }
    } table;
    return table.entry;
}

// Blocks grow in whole steps and are kept for the next job. A result is kept NUL-terminated as it is
// written, so a block is never zero-filled as a whole.
void CBase64::Prepare(Buffer& buffer, size_t n) {
    if (n >= buffer.capacity && n > 0) {
        size_t size = BlockFor(n);
        std::free(buffer.data);
        buffer.data = nullptr;
        buffer.capacity = 0;
        buffer.data = Allocate(size);
        buffer.capacity = size;
    }
    buffer.length = 0;
    if (buffer.data) buffer.data[0] = '\0';
}

void CBase64::Append(Buffer& buffer, const void* bytes, size_t n) {
    if (n == 0) return;
    Reserve(buffer, buffer.length + n);
    std::memcpy(buffer.data + buffer.length, bytes, n);
    buffer.length += n;
    buffer.data[buffer.length] = '\0';
}

// Room for n bytes and the terminating NUL, keeping what is there.
void CBase64::Reserve(Buffer& buffer, size_t n) {
    if (n < buffer.capacity) return;
    size_t size = BlockFor(n);
    char* grown = Allocate(size);
    if (buffer.data) std::memcpy(grown, buffer.data, buffer.length + 1);
    std::free(buffer.data);
    buffer.data = grown;
    buffer.capacity = size;
}

void CBase64::EncodeInline() {
    size_t n = m_plain.length;
    if (n == 0) return;
    size_t outLength = EncodedSize(n);
    Reserve(m_encoded, outLength);
    EncodeTo(m_plain.data, n, m_encoded.data);
    m_encoded.length = outLength;
    m_encoded.data[outLength] = '\0';
}

size_t CBase64::EncodeTo(const void* data, size_t n, char* out) {
    const unsigned char* in = static_cast<const unsigned char*>(data);
    const char(*pair)[2] = PairTable();
    char* start = out;
    size_t i = 0;
    // Six bytes make eight characters, stored at once.
    for (; i + 6 <= n; i += 6) {
        uint64_t v = (uint64_t{in[i]} << 40) | (uint64_t{in[i + 1]} << 32) | (uint64_t{in[i + 2]} << 24) |
                     (uint64_t{in[i + 3]} << 16) | (uint64_t{in[i + 4]} << 8) | in[i + 5];
        char eight[8];
        std::memcpy(eight, pair[(v >> 36) & 0xFFF], 2);
        std::memcpy(eight + 2, pair[(v >> 24) & 0xFFF], 2);
        std::memcpy(eight + 4, pair[(v >> 12) & 0xFFF], 2);
        std::memcpy(eight + 6, pair[v & 0xFFF], 2);
        std::memcpy(out, eight, 8);
        out += 8;
    }
    for (; i + 3 <= n; i += 3) {
        uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        std::memcpy(out, pair[v >> 12], 2);
        std::memcpy(out + 2, pair[v & 0xFFF], 2);
        out += 4;
    }
    if (i < n) {
        uint32_t v = uint32_t{in[i]} << 16;
        if (i + 1 < n) v |= uint32_t{in[i + 1]} << 8;
        std::memcpy(out, pair[v >> 12], 2);
        std::memcpy(out + 2, pair[v & 0xFFF], 2);
        out[3] = '=';
        if (i + 1 == n) out[2] = '=';
        out += 4;
    }
    return static_cast<size_t>(out - start);
}
