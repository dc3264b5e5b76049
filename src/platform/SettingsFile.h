// Per-user settings file: one section per instance, one "Name=value" line per value.
// Names match without regard to case; every write re-reads the file under an exclusive lock and
// replaces it atomically, so concurrent writers and crashes never lose a value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A value as it is written: integers in decimal, text escaped, bytes in hexadecimal.
struct CSettingsEntry {
    std::string name;
    std::string encoded;
};

// One section as read in one go.
struct CSettingsSection {
    enum class Status { Ok, Missing, Unreadable };
    Status status = Status::Missing;
    std::string reason;                   // why it is Unreadable: "Permission denied", "not a regular file", ...
    std::vector<CSettingsEntry> entries;  // in file order, spellings as written

    // The encoded value of a name, matched without regard to case; the last line of the name counts.
    const std::string* Find(const std::string& name) const;
};

class CSettingsFile {
public:
    using Entry = CSettingsEntry;

    explicit CSettingsFile(std::string path);

    // $XDG_CONFIG_HOME/Tamberlyn Divevezaza Ltd/relaymark.conf, ~/.config when the variable is unset.
    static std::string DefaultPath();

    const std::string& Path() const { return m_path; }

    int32_t ReadInt(const std::string& section, const std::string& name, int32_t def) const;
    std::string ReadText(const std::string& section, const std::string& name, const std::string& def) const;
    std::string ReadBytes(const std::string& section, const std::string& name, const std::string& def) const;

    // The raw stored text of a value, if present (the last line of that name counts).
    std::optional<std::string> ReadEncoded(const std::string& section, const std::string& name) const;
    // Every value of a section, from one read of the file. Only a regular file (a link is followed) of at most
    // 1 MiB is read; anything else is Unreadable, with the reason.
    CSettingsSection ReadSection(const std::string& section) const;

    bool WriteInt(const std::string& section, const std::string& name, int32_t value);
    bool WriteText(const std::string& section, const std::string& name, const std::string& value);
    bool WriteBytes(const std::string& section, const std::string& name, const std::string& value);

    // Writes several values in one locked, atomic replace; false leaves the file untouched, with the reason
    // in LastError(). A section name with a line end or blanks at either end cannot be written. When the
    // path is a link, the file it leads to is replaced (its copy made beside it) and the link stays.
    // Temporary copies a killed writer left beside the file are removed.
    bool WriteEntries(const std::string& section, const std::vector<Entry>& entries);
    // Why the last write failed; empty after a good one.
    const std::string& LastError() const { return m_lastError; }

    static std::string EncodeInt(int32_t value);
    static std::optional<int32_t> DecodeInt(const std::string& text);
    static std::string EncodeText(const std::string& value);
    static std::string DecodeText(const std::string& text);
    static std::string EncodeBytes(const std::string& value);
    static std::optional<std::string> DecodeBytes(const std::string& text);

private:
    std::string m_path;
    std::string m_lastError;
};
