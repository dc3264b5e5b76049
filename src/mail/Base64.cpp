#include "mail/Base64.h"

#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <new>
#include <string>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kBlockStep = 4096;

char* AllocateZeroed(size_t size) {
    void* p = std::calloc(size, 1);
    if (!p) throw std::bad_alloc();
    return static_cast<char*>(p);
}

}  // namespace

// Preparing a buffer clears it, so input that lives in it (a result fed back in) is copied first.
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
        q.count = static_cast<int>(n - i);
        for (int k = 0; k < q.count; ++k) q.value[k] = in[i + k];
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
            entry['='] = kPad;
            entry['=' + 128] = kPad;
        }
    } table;
    return table.entry;
}

void CBase64::Prepare(Buffer& buffer, size_t n) {
    if (n > buffer.capacity) {
        size_t size = (n / kBlockStep + 1) * kBlockStep;
        std::free(buffer.data);
        buffer.data = nullptr;
        buffer.capacity = 0;
        buffer.data = AllocateZeroed(size);
        buffer.capacity = size;
    } else if (buffer.data) {
        std::memset(buffer.data, 0, buffer.capacity);
    }
    buffer.length = 0;
}

void CBase64::Append(Buffer& buffer, const void* bytes, size_t n) {
    if (n == 0) return;
    if (buffer.length + n >= buffer.capacity) {
        size_t size = ((buffer.length + n) / kBlockStep + 1) * kBlockStep;
        char* grown = AllocateZeroed(size);
        if (buffer.data) std::memcpy(grown, buffer.data, buffer.length);
        std::free(buffer.data);
        buffer.data = grown;
        buffer.capacity = size;
    }
    std::memcpy(buffer.data + buffer.length, bytes, n);
    buffer.length += n;
}
