// The release check on hostile release notes and version texts: the tags are taken exactly as found, the
// version comparison is a consistent order that agrees with the 32-bit fold wherever the fold holds, and
// the hourly rule takes any pair of moments.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "netservices/ReleaseCheck.h"

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

void CheckTag(std::string_view text, const std::optional<std::string>& value, std::string_view open,
              std::string_view close) {
    size_t a = text.find(open);
    size_t b = a == std::string_view::npos ? a : text.find(close, a + open.size());
    if (b == std::string_view::npos) {
        FUZZ_CHECK(!value);
        return;
    }
    FUZZ_CHECK(value && *value == text.substr(a + open.size(), b - a - open.size()));
}

// "a.b.c.d" with every component below 1000 and a below 4: the fold keeps the order.
std::string FoldableVersion(FuzzedDataProvider& in) {
    std::string v = std::to_string(in.ConsumeIntegralInRange<int>(0, 3));
    for (int i = 0; i < 3; ++i) v += "." + std::to_string(in.ConsumeIntegralInRange<int>(0, 999));
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::string a = in.ConsumeRandomLengthString(64);
    std::string b = in.ConsumeRandomLengthString(64);
    std::string c = in.ConsumeRandomLengthString(64);
    std::string x = FoldableVersion(in), y = FoldableVersion(in);
    int64_t last = in.ConsumeIntegralInRange<int64_t>(-(int64_t{1} << 52), int64_t{1} << 52);
    int64_t now = in.ConsumeIntegralInRange<int64_t>(-(int64_t{1} << 52), int64_t{1} << 52);
    std::string notes = in.ConsumeRemainingBytesAsString();

    std::string_view text(notes);
    text = text.substr(0, text.find('\0'));
    CReleaseNotes parsed = ParseReleaseNotes(notes);
    CheckTag(text, parsed.version, "<currentversion>", "</currentversion>");
    CheckTag(text, parsed.url, "<url>", "</url>");
    if (parsed.version) VersionNumber(*parsed.version);

    FUZZ_CHECK(CompareVersions(a, a) == 0);
    FUZZ_CHECK(Sign(CompareVersions(a, b)) == -Sign(CompareVersions(b, a)));
    if (CompareVersions(a, b) <= 0 && CompareVersions(b, c) <= 0) FUZZ_CHECK(CompareVersions(a, c) <= 0);
    VersionNumber(a);
    VersionNumber(b);

    uint32_t fx = VersionNumber(x), fy = VersionNumber(y);
    FUZZ_CHECK(Sign(CompareVersions(x, y)) == (fx < fy ? -1 : fx > fy ? 1 : 0));

    // Microseconds within about 140 years of the epoch either way.
    using namespace std::chrono;
    system_clock::time_point t0{duration_cast<system_clock::duration>(microseconds(last))};
    system_clock::time_point t1{duration_cast<system_clock::duration>(microseconds(now))};
    IsReleaseCheckDue(t0, t1);
    FUZZ_CHECK(IsReleaseCheckDue(std::nullopt, t1));
    FUZZ_CHECK(!IsReleaseCheckDue(t1, t1));
    return 0;
}
