// Body encoding throughput: a 10 MiB attachment through the base64 path (encode, fold, dot-stuff) and
// 10 MiB of text through the quoted-printable path, beside a memcpy of the same size as the baseline.
// RELAYMARK_BENCH_DATA names a file to use as the attachment (bench/mail_bench.sh passes the file it
// also gives to base64 -w 76); otherwise the attachment is generated.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "mail/Encoders.h"

namespace {

constexpr size_t kSize = 10 * 1024 * 1024;

const std::string& Attachment() {
    static const std::string data = [] {
        if (const char* path = std::getenv("RELAYMARK_BENCH_DATA")) {
            std::ifstream in(path, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!bytes.empty()) return bytes;
        }
        std::mt19937_64 random(42);
        std::string bytes(kSize, '\0');
        for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            uint64_t v = random();
            std::memcpy(&bytes[i], &v, 8);
        }
        return bytes;
    }();
    return data;
}

// Prose with long CR LF lines, a few accented letters and lines that begin with a full stop, so the
// automatic choice is quoted-printable and every step of that path has work to do.
const std::string& Text() {
    static const std::string text = [] {
        static const char* const words[] = {"address", "changed", "relay", "notification", "caf\xE9",
                                            "server",  "the",     "a",     "mail=box",     "tab\there"};
        std::mt19937 random(7);
        std::string out;
        out.reserve(kSize + 256);
        size_t line = 0;
        while (out.size() < kSize) {
            const char* w = words[random() % 10];
            out += w;
            line += std::strlen(w);
            if (line > 60 + random() % 140) {
                out += random() % 16 == 0 ? "\r\n." : "\r\n";
                line = 0;
            } else {
                out += ' ';
                ++line;
            }
        }
        out.resize(kSize);
        return out;
    }();
    return text;
}

void BM_Memcpy(benchmark::State& state) {
    const std::string& in = Attachment();
    std::string out(in.size(), '\0');
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void BM_EncodeBodyBase64(benchmark::State& state) {
    const std::string& in = Attachment();
    for (auto _ : state) {
        CEncodedBody body = EncodeBody(EncodingAuto, {}, in.data(), in.size());
        if (std::strcmp(body.name, "base64") != 0) state.SkipWithError("not the base64 path");
        benchmark::DoNotOptimize(body.text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void BM_EncodeBodyQuotedPrintable(benchmark::State& state) {
    const std::string& in = Text();
    for (auto _ : state) {
        CEncodedBody body = EncodeBody(EncodingAuto, in);
        if (std::strcmp(body.name, "quoted-printable") != 0) state.SkipWithError("not the quoted-printable path");
        benchmark::DoNotOptimize(body.text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeBodyBase64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeBodyQuotedPrintable)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
