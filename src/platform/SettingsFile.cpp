#include "SettingsFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Text.h"

namespace {

const char kCompanyKey[] = "Tamberlyn Divevezaza Ltd";
const char kFileName[] = "relaymark.conf";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Lines hold no line feed; a carriage return is what a file edited elsewhere leaves at their ends.
std::string TrimBlanks(std::string_view s) { return Trim(s, " \t\r"); }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A settings file is a page of text; anything bigger is not one (a link to /dev/zero, a log in its place).
constexpr off_t kMaxFileBytes = 1 << 20;

// The file as lines, without their line ends; why it cannot be read in reason.
enum class LoadResult { Ok, Missing, Unreadable };

LoadResult Unreadable(std::string& reason, std::string why) {
    reason = std::move(why);
    return LoadResult::Unreadable;
}

LoadResult LoadLines(const std::string& path, std::vector<std::string>& lines, std::string& reason) {
    lines.clear();
    // Non-blocking, so that a FIFO in the file's place cannot hang us before it is refused.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? LoadResult::Missing : Unreadable(reason, std::strerror(errno));
    struct stat st {};
    std::string why;
    if (::fstat(fd, &st) != 0)
        why = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        why = std::strerror(EISDIR);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    else if (st.st_size > kMaxFileBytes)
        why = "larger than 1 MiB";
    std::string data;
    char buf[65536];
    while (why.empty()) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) why = std::strerror(errno);
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
        // It may grow while we read it.
        if (static_cast<off_t>(data.size()) > kMaxFileBytes) why = "larger than 1 MiB";
    }
    ::close(fd);
    if (!why.empty()) return Unreadable(reason, why);
    size_t start = 0;
    while (start < data.size()) {
        size_t nl = data.find('\n', start);
        if (nl == std::string::npos) nl = data.size();
        lines.push_back(data.substr(start, nl - start));
        start = nl + 1;
    }
    return LoadResult::Ok;
}

// Section header "[name]" -> name; nullopt for any other line.
std::optional<std::string> SectionOf(const std::string& line) {
    std::string t = TrimBlanks(line);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') return TrimBlanks(t.substr(1, t.size() - 2));
    return std::nullopt;
}

// "Name=value" -> (name, raw value); nullopt for comments and junk.
std::optional<std::pair<std::string, std::string>> EntryOf(const std::string& line) {
    std::string t = TrimBlanks(line);
    if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') return std::nullopt;
    size_t eq = t.find('=');
    if (eq == std::string::npos) return std::nullopt;
    std::string name = TrimBlanks(t.substr(0, eq));
    if (name.empty()) return std::nullopt;
    return std::make_pair(name, TrimBlanks(t.substr(eq + 1)));
}

// A header line cannot hold a line end, and blanks at either end of a name are trimmed away when the
// header is read: a section named so would be read by nobody, or would plant a header that another
// instance reads ("x]\n[Settings").
bool IsHoldableSection(const std::string& section) {
    if (section.find('\n') != std::string::npos) return false;
    return section.empty() || (!IsBlank(section.front()) && !IsBlank(section.back()));
}

bool MakeDirs(const std::string& dir) {
    if (dir.empty()) return true;
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirs(dir.substr(0, slash))) return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string DirOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// The file a path finally names, links followed as the kernel follows them: a settings file kept elsewhere
// through a link is written there, and the link stays. Empty with the reason when the links go round.
std::string FinalTarget(const std::string& path, std::string& reason) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::vector<char> buf(PATH_MAX + 1);
        ssize_t n = ::readlink(current.c_str(), buf.data(), buf.size());
        if (n <= 0 || static_cast<size_t>(n) >= buf.size()) {
            reason = std::strerror(n < 0 ? errno : ENAMETOOLONG);
            return {};
        }
        std::string target(buf.data(), static_cast<size_t>(n));
        current = target[0] == '/' ? target : DirOf(current) + "/" + target;
    }
    reason = std::strerror(ELOOP);
    return {};
}

const char kTempInfix[] = ".tmp.";
const size_t kTempRandom = 6;  // mkostemp's XXXXXX

// A writer killed between its temporary copy and the rename leaves the copy behind. Called under the lock,
// when no other writer's copy can be in the making.
void RemoveStaleCopies(const std::string& target) {
    std::string prefix = BaseOf(target) + kTempInfix;
    DIR* dir = ::opendir(DirOf(target).c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() != prefix.size() + kTempRandom || name.compare(0, prefix.size(), prefix) != 0) continue;
        bool random = std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                                  [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
        if (random) ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
    ::closedir(dir);
}

// Replaces or inserts the entries in the section's lines. Other spellings of a name are dropped; the
// first line of the name keeps its place.
void ApplyEntries(std::vector<std::string>& lines, const std::string& section,
                  const std::vector<CSettingsFile::Entry>& entries) {
    std::vector<bool> placed(entries.size(), false);
    std::vector<std::string> out;
    out.reserve(lines.size() + entries.size() + 2);
    bool inSection = false;
    bool sawSection = false;
    auto flushMissing = [&]() {
        // New values go after the section's last value line, before blank lines that separate sections.
        size_t insertAt = out.size();
        while (insertAt > 0 && TrimBlanks(out[insertAt - 1]).empty()) --insertAt;
        std::vector<std::string> add;
        for (size_t i = 0; i < entries.size(); ++i)
            if (!placed[i]) {
                add.push_back(entries[i].name + "=" + entries[i].encoded);
                placed[i] = true;
            }
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(insertAt), add.begin(), add.end());
    };
    for (const std::string& line : lines) {
        if (auto sec = SectionOf(line)) {
            if (inSection) flushMissing();
            inSection = EqualNoCase(*sec, section);
            sawSection = sawSection || inSection;
            out.push_back(line);
            continue;
        }
        if (inSection) {
            if (auto e = EntryOf(line)) {
                bool handled = false;
                for (size_t i = 0; i < entries.size(); ++i) {
                    if (!EqualNoCase(e->first, entries[i].name)) continue;
                    handled = true;
                    if (!placed[i]) {
                        out.push_back(entries[i].name + "=" + entries[i].encoded);
                        placed[i] = true;
                    }
                    break;
                }
                if (handled) continue;
            }
        }
        out.push_back(line);
    }
    if (inSection) flushMissing();
    if (!sawSection) {
        if (!out.empty() && !TrimBlanks(out.back()).empty()) out.push_back("");
        out.push_back("[" + section + "]");
        flushMissing();
    }
    lines.swap(out);
}

}  // namespace

CSettingsFile::CSettingsFile(std::string path) : m_path(std::move(path)) {}

std::string CSettingsFile::DefaultPath() {
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : ".") + "/.config";
    }
    return base + "/" + kCompanyKey + "/" + kFileName;
}

const std::string* CSettingsSection::Find(const std::string& name) const {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (EqualNoCase(it->name, name)) return &it->encoded;
    return nullptr;
}

CSettingsSection CSettingsFile::ReadSection(const std::string& section) const {
    CSettingsSection result;
    std::vector<std::string> lines;
    LoadResult loaded = LoadLines(m_path, lines, result.reason);
    if (loaded != LoadResult::Ok) {
        result.status =
            loaded == LoadResult::Missing ? CSettingsSection::Status::Missing : CSettingsSection::Status::Unreadable;
        return result;
    }
    result.status = CSettingsSection::Status::Ok;
    bool inSection = false;
    for (const std::string& line : lines) {
        if (auto sec = SectionOf(line)) {
            inSection = EqualNoCase(*sec, section);
            continue;
        }
        if (!inSection) continue;
        if (auto e = EntryOf(line)) result.entries.push_back({e->first, e->second});
    }
    return result;
}

std::optional<std::string> CSettingsFile::ReadEncoded(const std::string& section, const std::string& name) const {
    CSettingsSection values = ReadSection(section);
    const std::string* found = values.Find(name);
    return found ? std::optional<std::string>(*found) : std::nullopt;
}

int32_t CSettingsFile::ReadInt(const std::string& section, const std::string& name, int32_t def) const {
    auto raw = ReadEncoded(section, name);
    if (!raw) return def;
    return DecodeInt(*raw).value_or(def);
}

std::string CSettingsFile::ReadText(const std::string& section, const std::string& name, const std::string& def) const {
    auto raw = ReadEncoded(section, name);
    return raw ? DecodeText(*raw) : def;
}

std::string CSettingsFile::ReadBytes(const std::string& section, const std::string& name,
                                     const std::string& def) const {
    auto raw = ReadEncoded(section, name);
    if (!raw) return def;
    return DecodeBytes(*raw).value_or(def);
}

bool CSettingsFile::WriteInt(const std::string& section, const std::string& name, int32_t value) {
    return WriteEntries(section, {{name, EncodeInt(value)}});
}

bool CSettingsFile::WriteText(const std::string& section, const std::string& name, const std::string& value) {
    return WriteEntries(section, {{name, EncodeText(value)}});
}

bool CSettingsFile::WriteBytes(const std::string& section, const std::string& name, const std::string& value) {
    return WriteEntries(section, {{name, EncodeBytes(value)}});
}

bool CSettingsFile::WriteEntries(const std::string& section, const std::vector<Entry>& entries) {
    m_lastError.clear();
    auto fail = [this](std::string why) {
        m_lastError = std::move(why);
        return false;
    };
    if (!IsHoldableSection(section)) return fail("the section name cannot be written");
    if (!MakeDirs(DirOf(m_path))) return fail("cannot make the folder " + DirOf(m_path) + ": " + std::strerror(errno));
    std::string reason;
    std::string target = FinalTarget(m_path, reason);
    if (target.empty()) return fail(reason);
    std::string dir = DirOf(target);

    // The lock lives in its own file beside the file written: that file is replaced by rename, and a lock
    // on a replaced inode would not exclude the next writer.
    std::string lockPath = target + ".lock";
    int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0) return fail("cannot open " + lockPath + ": " + std::strerror(errno));
    while (::flock(lockFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            int error = errno;
            ::close(lockFd);
            return fail("cannot lock " + lockPath + ": " + std::strerror(error));
        }
    }
    RemoveStaleCopies(target);

    std::vector<std::string> lines;
    LoadResult loaded = LoadLines(target, lines, reason);
    // A file we cannot read must not be replaced by one holding only the new values.
    if (loaded == LoadResult::Unreadable) {
        m_lastError = reason;
    } else {
        ApplyEntries(lines, section, entries);
        std::string data;
        for (const std::string& l : lines) {
            data += l;
            data += '\n';
        }
        if (static_cast<off_t>(data.size()) > kMaxFileBytes) {
            m_lastError = "it would grow larger than 1 MiB";
        } else {
            std::string tmpl = target + kTempInfix + std::string(kTempRandom, 'X');
            std::vector<char> tmpName(tmpl.begin(), tmpl.end());
            tmpName.push_back('\0');
            int fd = ::mkostemp(tmpName.data(), O_CLOEXEC);
            if (fd < 0) {
                m_lastError = "cannot write in " + dir + ": " + std::strerror(errno);
            } else {
                ::fchmod(fd, 0600);
                int error = WriteAll(fd, data) && ::fsync(fd) == 0 ? 0 : errno;
                if (::close(fd) != 0 && error == 0) error = errno;
                if (error == 0 && ::rename(tmpName.data(), target.c_str()) != 0) error = errno;
                if (error == 0) {
                    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                    if (dfd >= 0) {
                        ::fsync(dfd);
                        ::close(dfd);
                    }
                } else {
                    m_lastError = "cannot write " + target + ": " + std::strerror(error);
                    ::unlink(tmpName.data());
                }
            }
        }
    }
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    return m_lastError.empty();
}

std::string CSettingsFile::EncodeInt(int32_t value) { return std::to_string(value); }

std::optional<int32_t> CSettingsFile::DecodeInt(const std::string& text) {
    std::string t = TrimBlanks(text);
    if (t.empty()) return std::nullopt;
    size_t i = 0;
    bool negative = false;
    if (t[0] == '-' || t[0] == '+') {
        negative = t[0] == '-';
        i = 1;
    }
    if (i == t.size()) return std::nullopt;
    long long v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
        v = v * 10 + (t[i] - '0');
        if (v > 0xFFFFFFFFLL) return std::nullopt;
    }
    if (negative) {
        if (v > 0x80000000LL) return std::nullopt;
        return static_cast<int32_t>(-v);
    }
    // Values up to 2^32-1 are kept as the 32-bit pattern, like an unsigned registry number.
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

std::string CSettingsFile::EncodeText(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        bool edge = (i == 0 || i + 1 == value.size()) && (c == ' ' || c == '\t');
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f || edge) {
            // Blanks at either end would be trimmed when read back.
            out += "\\x";
            AppendHex(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string CSettingsFile::DecodeText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        char n = text[i + 1];
        if (n == '\\') {
            out += '\\';
            ++i;
        } else if (n == 'n') {
            out += '\n';
            ++i;
        } else if (n == 'r') {
            out += '\r';
            ++i;
        } else if (n == 't') {
            out += '\t';
            ++i;
        } else if (n == 'x' && i + 3 < text.size() && HexDigit(text[i + 2]) >= 0 && HexDigit(text[i + 3]) >= 0) {
            char v = static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
            if (v != '\0') out += v;
            i += 3;
        } else {
            // A backslash a person typed before an ordinary character stays as it is.
            out += c;
        }
    }
    return out;
}

std::string CSettingsFile::EncodeBytes(const std::string& value) {
    std::string out;
    out.reserve(value.size() * 2);
    for (unsigned char c : value) AppendHex(out, c);
    return out;
}

std::optional<std::string> CSettingsFile::DecodeBytes(const std::string& text) {
    std::string t = TrimBlanks(text);
    if (t.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(t.size() / 2);
    for (size_t i = 0; i < t.size(); i += 2) {
        int hi = HexDigit(t[i]), lo = HexDigit(t[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}
