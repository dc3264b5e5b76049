// The settings file on hand-edited or damaged content: read every value the file seems to hold, write one
// value, read again. The written value reads back exactly and every other value is as it was; a section
// name no header line can hold is refused and changes nothing. The value encodings round-trip on their
// own too.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "platform/SettingsFile.h"

namespace {

std::string g_folder;

void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
}

// A folder of its own on tmpfs where there is one (every write ends in fsync), removed at exit.
const std::string& FilePath() {
    static const std::string path = [] {
        std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string tmpl = base + "/relaymark-settings-fuzz-XXXXXX";
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back('\0');
        if (!::mkdtemp(name.data())) std::abort();
        g_folder = name.data();
        std::atexit(RemoveFolder);
        return g_folder + "/relaymark.conf";
    }();
    return path;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y)) return false;
    }
    return true;
}

// Section and value names the content may hold, found loosely: every probe is asked of the file itself.
void CollectNames(const std::string& content, std::vector<std::string>& sections, std::vector<std::string>& names) {
    size_t start = 0;
    while (start < content.size() && sections.size() < 16 && names.size() < 32) {
        size_t nl = content.find('\n', start);
        if (nl == std::string::npos) nl = content.size();
        std::string line = Trim(content.substr(start, nl - start));
        start = nl + 1;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            sections.push_back(Trim(line.substr(1, line.size() - 2)));
            sections.push_back(CSettingsFile::DecodeText(sections.back()));
        } else if (size_t eq = line.find('='); eq != std::string::npos) {
            names.push_back(Trim(line.substr(0, eq)));
        }
    }
}

// A name as the program writes one: letters and digits.
std::string MakeName(FuzzedDataProvider& in) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name;
    size_t length = in.ConsumeIntegralInRange<size_t>(1, 12);
    for (size_t i = 0; i < length; ++i) name += kChars[in.ConsumeIntegralInRange<size_t>(0, sizeof kChars - 2)];
    return name;
}

// A header line holds a section name without a line end and without blanks at either end (they would be
// trimmed away when read).
bool Holdable(const std::string& section) {
    if (section.find('\n') != std::string::npos) return false;
    return section.empty() || (!IsBlank(section.front()) && !IsBlank(section.back()));
}

std::string WithoutNul(std::string s) {
    std::erase(s, '\0');
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string content = in.ConsumeRandomLengthString(4096);
    // A section as an instance name makes one: any bytes but NUL.
    std::string section = WithoutNul(in.ConsumeRandomLengthString(48));
    if (in.ConsumeBool()) section = "Settings." + section;
    const std::string name = MakeName(in);
    const int kind = in.ConsumeIntegralInRange<int>(0, 2);
    const int32_t number = in.ConsumeIntegral<int32_t>();
    const std::string value = in.ConsumeRemainingBytesAsString();

    // The encodings alone.
    FUZZ_CHECK(CSettingsFile::DecodeText(CSettingsFile::EncodeText(value)) == WithoutNul(value));
    FUZZ_CHECK(CSettingsFile::DecodeBytes(CSettingsFile::EncodeBytes(value)) == value);
    FUZZ_CHECK(CSettingsFile::DecodeInt(CSettingsFile::EncodeInt(number)) == number);
    CSettingsFile::DecodeInt(value);
    CSettingsFile::DecodeBytes(value);

    const std::string& path = FilePath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    std::vector<std::string> sections{section, "Settings"}, names{name};
    CollectNames(content, sections, names);

    CSettingsFile file(path);
    std::map<std::pair<std::string, std::string>, std::optional<std::string>> before;
    for (const std::string& s : sections)
        for (const std::string& n : names) before[{s, n}] = file.ReadEncoded(s, n);

    bool written = false;
    std::string expected;
    switch (kind) {
        case 0:
            written = file.WriteText(section, name, value);
            expected = WithoutNul(value);
            break;
        case 1:
            written = file.WriteBytes(section, name, value);
            expected = value;
            break;
        default:
            written = file.WriteInt(section, name, number);
            break;
    }
    FUZZ_CHECK(written == Holdable(section));

    for (const auto& [key, old] : before) {
        std::optional<std::string> now = file.ReadEncoded(key.first, key.second);
        if (written && EqualNoCase(key.first, section) && EqualNoCase(key.second, name)) {
            FUZZ_CHECK(now.has_value());
            if (kind == 0) FUZZ_CHECK(file.ReadText(key.first, key.second, "?") == expected);
            if (kind == 1) FUZZ_CHECK(file.ReadBytes(key.first, key.second, "?") == expected);
            if (kind == 2) FUZZ_CHECK(file.ReadInt(key.first, key.second, number ^ 1) == number);
        } else {
            FUZZ_CHECK_MSG(now == old, "[%s] %s changed", key.first.c_str(), key.second.c_str());
        }
    }
    return 0;
}
