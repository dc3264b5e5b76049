/*
 * Builds the table of every stored value once and serves it by key or by case-insensitive name.
 * Snapshots decode values from one read of a section and fall back on the table's defaults; the
 * store writes values back encoded by their type. LoadSettingsRecord and LoadEngineState walk the
 * table and fill each struct through the member pointer in each row, so the variant alternative a
 * row holds decides which struct it reaches and how the value is converted. RecordFingerprint and
 * StateDifferences let callers see what changed. The instance-name helpers turn command-line words
 * into a section name.
 */
#include "Settings.h"

#include <cctype>
#include <cstdlib>

#include "Scrambler.h"
#include "platform/Text.h"

namespace {

using R = CSettingsRecord;
using S = CEngineState;
using T = SettingType;
using K = SettingKind;
using Key = SettingKey;

// Each row gives the key, the stored name, the type, the kind, the integer default, the text
// default and the member the value loads into. Rows must follow SettingKey order; the checks below
// abort on the first call when they do not.
std::vector<SettingDef> MakeTable() {
    std::vector<SettingDef> table = {
        {Key::FTPSite, "FTPSite", T::Text, K::Record, 0, "", &R::FTPSite},
        {Key::User, "User", T::Text, K::Record, 0, "", &R::User},
        {Key::Password, "Password", T::Scrambled, K::Record, 0, "", &R::Password},
        {Key::Template, "Template", T::Text, K::Record, 0, "", &R::Template},
        {Key::Upload, "Upload", T::Text, K::Record, 0, "", &R::Upload},
        {Key::PASV, "PASV", T::Integer, K::Record, 1, "", &R::PASV},
        {Key::Port, "Port", T::Integer, K::Record, 21, "", &R::Port},
        {Key::FTPSecurity, "FTPSecurity", T::Text, K::Record, 0, "auto", &R::FTPSecurity},
        {Key::FTPKeyFile, "FTPKeyFile", T::Text, K::Record, 0, "", &R::FTPKeyFile},
        {Key::UploadIfChanged, "UploadIfChanged", T::Integer, K::Record, 0, "", &R::UploadIfChanged},
        {Key::Autostart, "Autostart", T::Integer, K::Record, 0, "", &R::Autostart},
        {Key::Reboot, "Reboot", T::Integer, K::Record, 0, "", &R::Reboot},
        {Key::CallExternal, "CallExternal", T::Integer, K::Record, 0, "", &R::CallExternal},
        {Key::External, "External", T::Text, K::Record, 0, "", &R::External},
        {Key::UploadFTP, "UploadFTP", T::Integer, K::Record, 0, "", &R::UploadFTP},
        {Key::UploadDynDNS, "UploadDynDNS", T::Integer, K::Record, 0, "", &R::UploadDynDNS},
        {Key::UploadEmail, "UploadEmail", T::Integer, K::Record, 0, "", &R::UploadEmail},
        {Key::Refresh, "Refresh", T::Unsigned, K::Record, 300, "", &R::Refresh},
        {Key::DynDNSHost, "DynDNSHost", T::Text, K::Record, 0, "", &R::DynDNSHost},
        {Key::DynDNSUser, "DynDNSUser", T::Text, K::Record, 0, "", &R::DynDNSUser},
        {Key::DynDNSPassword, "DynDNSPassword", T::Scrambled, K::Record, 0, "", &R::DynDNSPassword},
        {Key::DynDNSWildcards, "DynDNSWildcards", T::Integer, K::Record, 0, "", &R::DynDNSWildcards},
        {Key::EmailAnonymous, "EmailAnonymous", T::Integer, K::Record, 1, "", &R::EmailAnonymous},
        {Key::EmailServer, "EmailServer", T::Text, K::Record, 0, "", &R::EmailServer},
        {Key::EmailSender, "EmailSender", T::Text, K::Record, 0, "", &R::EmailSender},
        {Key::EmailUser, "EmailUser", T::Text, K::Record, 0, "", &R::EmailUser},
        {Key::EmailPassword, "EmailPassword", T::Scrambled, K::Record, 0, "", &R::EmailPassword},
        {Key::EmailFriendly, "EmailFriendly", T::Text, K::Record, 0, "", &R::EmailFriendly},
        {Key::EmailTo, "EmailTo", T::Text, K::Record, 0, "", &R::EmailTo},
        {Key::CAFile, "CAFile", T::Text, K::Record, 0, "", &R::CAFile},
        {Key::EmailSecurity, "EmailSecurity", T::Text, K::Record, 0, "auto", &R::EmailSecurity},
        {Key::Debug, "Debug", T::Integer, K::Record, 0, "", &R::Debug},
        {Key::DebugLevel, "DebugLevel", T::Integer, K::Record, 0, "", &R::DebugLevel},
        {Key::IPv6, "IPv6", T::Integer, K::Record, 0, "", &R::IPv6},
        {Key::DynDNSIPv6Mode, "DynDNSIPv6Mode", T::Text, K::Record, 0, "comma", &R::DynDNSIPv6Mode},
        {Key::LastAddress, "LastAddress", T::Text, K::State, 0, "", &S::LastAddress},
        {Key::NewAddress, "NewAddress", T::Integer, K::State, 0, "", &S::NewAddress},
        {Key::DynDNSHold, "DynDNSHold", T::Text, K::State, 0, "", &S::DynDNSHold},
        {Key::DynDNSRetryAfter, "DynDNSRetryAfter", T::Text, K::State, 0, "", &S::DynDNSRetryAfter},
        {Key::FTPHostKey, "FTPHostKey", T::Text, K::State, 0, "", &S::FTPHostKey},
        {Key::LastAddressFound, "LastAddressFound", T::Text, K::State, 0, "", &S::LastAddressFound},
        {Key::FTPDelivered, "FTPDelivered", T::Text, K::State, 0, "", &S::FTPDelivered},
        {Key::FTPDeliveredAt, "FTPDeliveredAt", T::Text, K::State, 0, "", &S::FTPDeliveredAt},
        {Key::FTPDeliveredWith, "FTPDeliveredWith", T::Text, K::State, 0, "", &S::FTPDeliveredWith},
        {Key::FTPFailure, "FTPFailure", T::Text, K::State, 0, "", &S::FTPFailure},
        {Key::FTPFailedAt, "FTPFailedAt", T::Text, K::State, 0, "", &S::FTPFailedAt},
        {Key::FTPFailingSince, "FTPFailingSince", T::Text, K::State, 0, "", &S::FTPFailingSince},
        {Key::DynDNSDelivered, "DynDNSDelivered", T::Text, K::State, 0, "", &S::DynDNSDelivered},
        {Key::DynDNSDeliveredAt, "DynDNSDeliveredAt", T::Text, K::State, 0, "", &S::DynDNSDeliveredAt},
        {Key::DynDNSDeliveredWith, "DynDNSDeliveredWith", T::Text, K::State, 0, "", &S::DynDNSDeliveredWith},
        {Key::DynDNSFailure, "DynDNSFailure", T::Text, K::State, 0, "", &S::DynDNSFailure},
        {Key::DynDNSFailedAt, "DynDNSFailedAt", T::Text, K::State, 0, "", &S::DynDNSFailedAt},
        {Key::DynDNSFailingSince, "DynDNSFailingSince", T::Text, K::State, 0, "", &S::DynDNSFailingSince},
        {Key::EmailDelivered, "EmailDelivered", T::Text, K::State, 0, "", &S::EmailDelivered},
        {Key::EmailDeliveredAt, "EmailDeliveredAt", T::Text, K::State, 0, "", &S::EmailDeliveredAt},
        {Key::EmailDeliveredWith, "EmailDeliveredWith", T::Text, K::State, 0, "", &S::EmailDeliveredWith},
        {Key::EmailFailure, "EmailFailure", T::Text, K::State, 0, "", &S::EmailFailure},
        {Key::EmailFailedAt, "EmailFailedAt", T::Text, K::State, 0, "", &S::EmailFailedAt},
        {Key::EmailFailingSince, "EmailFailingSince", T::Text, K::State, 0, "", &S::EmailFailingSince},
        {Key::LastAddress6, "LastAddress6", T::Text, K::State, 0, "", &S::LastAddress6},
        {Key::AddressCheckURL, "AddressCheckURL", T::Text, K::Extra, 0, "http://checkip.dyndns.org/",
         &R::AddressCheckURL},
        {Key::DynDNSServer, "DynDNSServer", T::Text, K::Extra, 0, "https://members.dyndns.org", &R::DynDNSServer},
        {Key::ReleaseNotesURL, "ReleaseNotesURL", T::Text, K::Extra, 0,
         "http://updates.relaymark.invalid/rmkrelnotes.xml", &R::ReleaseNotesURL},
        {Key::AddressCheckURL6, "AddressCheckURL6", T::Text, K::Extra, 0, "https://api6.ipify.org/",
         &R::AddressCheckURL6},
        {Key::AddressCheckFallbackURLs, "AddressCheckFallbackURLs", T::Text, K::Extra, 0, "",
         &R::AddressCheckFallbackURLs},
        {Key::AddressCheckFallbackURLs6, "AddressCheckFallbackURLs6", T::Text, K::Extra, 0, "",
         &R::AddressCheckFallbackURLs6},
    };
    // The key is the index: a row out of place would hand out another value's default.
    if (table.size() != static_cast<size_t>(Key::Count)) std::abort();
    // Catches a row at another key's index even when the count is right, for example two rows
    // swapped.
    for (size_t i = 0; i < table.size(); ++i)
        if (static_cast<size_t>(table[i].key) != i) std::abort();
    return table;
}

}  // namespace

const std::vector<SettingDef>& SettingsTable() {
    // Built on first use. The function-local static is initialised once, even when several threads
    // call at the same time, and it lives until the program exits.
    static const std::vector<SettingDef> table = MakeTable();
    return table;
}

// Plain indexing, so key must be below SettingKey::Count.
const SettingDef& Setting(SettingKey key) { return SettingsTable()[static_cast<size_t>(key)]; }

// Linear scan in table order. The pointer it returns points into the static table and stays valid
// for the whole run.
const SettingDef* FindSetting(const std::string& name) {
    for (const SettingDef& def : SettingsTable())
        if (EqualNoCase(name, def.name)) return &def;
    return nullptr;
}

// Both a missing name and a stored value that DecodeInt rejects give the row's defaultInt; for
// example, a section without Port reads as 21. Text rows have defaultInt 0, so Int on them gives 0
// when the value is missing.
int32_t CSettingsSnapshot::Int(SettingKey key) const {
    const SettingDef& def = Setting(key);
    const std::string* raw = m_section.Find(def.name);
    if (!raw) return def.defaultInt;
    return CSettingsFile::DecodeInt(*raw).value_or(def.defaultInt);
}

// A missing value gives the row's defaultText; for example, a missing FTPSecurity reads as "auto".
std::string CSettingsSnapshot::Text(SettingKey key) const {
    const SettingDef& def = Setting(key);
    const std::string* raw = m_section.Find(def.name);
    if (!raw) return def.defaultText;
    // Scrambled values are decoded as raw bytes and left scrambled. A stored value that cannot be
    // decoded falls back to the default text, while plain text has no failure path here.
    if (def.type == SettingType::Scrambled) return CSettingsFile::DecodeBytes(*raw).value_or(def.defaultText);
    return CSettingsFile::DecodeText(*raw);
}

// Text for printing: unsigned rows are stored as int32 and cast back to uint32_t, so a stored -1
// prints as 4294967295.
std::string CSettingsSnapshot::Display(const SettingDef& def) const {
    if (def.IsInteger()) {
        int32_t v = Int(def.key);
        return def.type == SettingType::Unsigned ? std::to_string(static_cast<uint32_t>(v)) : std::to_string(v);
    }
    std::string v = Text(def.key);
    // Only this function and LoadSettingsRecord unscramble; Text hands back the scrambled bytes.
    return def.type == SettingType::Scrambled ? UnscramblePassword(v) : v;
}

// Reports only whether the name is present; a value that does not parse still counts.
bool CSettingsSnapshot::Has(SettingKey key) const { return m_section.Find(Setting(key).name) != nullptr; }

CSettingsStore::CSettingsStore(std::string section, std::string path)
    : m_section(std::move(section)), m_file(std::move(path)) {}

// One file read per snapshot. The ReadInt(key) and ReadText(key) shortcuts each read the whole
// section again, so several values are cheaper from one snapshot.
CSettingsSnapshot CSettingsStore::Read() const { return CSettingsSnapshot(m_file.ReadSection(m_section)); }

// Stores the integer under the table's spelling; the row's type is not checked.
bool CSettingsStore::Write(SettingKey key, int32_t value) {
    return m_file.WriteEntries(m_section, {{Setting(key).name, CSettingsFile::EncodeInt(value)}});
}

// The value is encoded for its type as given. Scrambled rows store it as raw bytes and do not
// scramble it here.
bool CSettingsStore::Write(SettingKey key, const std::string& value) {
    const SettingDef& def = Setting(key);
    return m_file.WriteEntries(m_section, {{def.name, Encode(def, value)}});
}

// Only rows whose member points into CEngineState are written. A key whose row points into the
// record matches neither alternative and is skipped.
bool CSettingsStore::WriteState(const CEngineState& state, const std::vector<SettingKey>& keys) {
    std::vector<CSettingsFile::Entry> entries;
    for (SettingKey key : keys) {
        const SettingDef& def = Setting(key);
        if (auto p = std::get_if<int32_t CEngineState::*>(&def.member))
            entries.push_back({def.name, CSettingsFile::EncodeInt(state.*(*p))});
        else if (auto p = std::get_if<std::string CEngineState::*>(&def.member))
            entries.push_back({def.name, Encode(def, state.*(*p))});
    }
    // A pass that changes nothing writes nothing.
    return entries.empty() || m_file.WriteEntries(m_section, entries);
}

// Known names are written under the table's spelling whatever case the caller used. Unknown names
// pass through unchanged.
std::string CSettingsStore::CanonicalName(const std::string& name) const {
    const SettingDef* def = FindSetting(name);
    return def ? def->name : name;
}

// Reads by the name as given, with the caller's default rather than the table's.
int32_t CSettingsStore::ReadInt(const std::string& name, int32_t def) const {
    return m_file.ReadInt(m_section, name, def);
}

std::string CSettingsStore::ReadText(const std::string& name, const std::string& def) const {
    const SettingDef* d = FindSetting(name);
    // Scrambled rows are read as raw bytes, like Text does for a key.
    if (d && d->type == SettingType::Scrambled) return m_file.ReadBytes(m_section, name, def);
    return m_file.ReadText(m_section, name, def);
}

bool CSettingsStore::WriteInt(const std::string& name, int32_t value) {
    return m_file.WriteInt(m_section, CanonicalName(name), value);
}

bool CSettingsStore::WriteText(const std::string& name, const std::string& value) {
    const SettingDef* d = FindSetting(name);
    // Scrambled rows go in as raw bytes under the canonical spelling.
    if (d && d->type == SettingType::Scrambled) return m_file.WriteBytes(m_section, d->name, value);
    return m_file.WriteText(m_section, CanonicalName(name), value);
}

// The integer types fall to default: their text is already what is stored, so it passes through
// unchanged.
std::string CSettingsStore::Encode(const SettingDef& def, const std::string& value) {
    switch (def.type) {
        case SettingType::Scrambled:
            return CSettingsFile::EncodeBytes(value);
        case SettingType::Text:
            return CSettingsFile::EncodeText(value);
        default:
            return value;
    }
}

// Visits every row. State rows hold CEngineState pointers, so no alternative here matches them.
// Record and Extra rows fill the record.
CSettingsRecord LoadSettingsRecord(const CSettingsSnapshot& snapshot) {
    CSettingsRecord record;
    for (const SettingDef& def : SettingsTable()) {
        if (auto p = std::get_if<int32_t CSettingsRecord::*>(&def.member)) {
            record.*(*p) = snapshot.Int(def.key);
        } else if (auto p = std::get_if<uint32_t CSettingsRecord::*>(&def.member)) {
            // Unsigned rows come through Int as int32 and are cast back, so Refresh keeps its full
            // uint32_t range; missing, it is 300.
            record.*(*p) = static_cast<uint32_t>(snapshot.Int(def.key));
        } else if (auto p = std::get_if<std::string CSettingsRecord::*>(&def.member)) {
            std::string value = snapshot.Text(def.key);
            // The record holds plain passwords, so callers never unscramble.
            record.*(*p) = def.type == SettingType::Scrambled ? UnscramblePassword(value) : value;
        }
    }
    return record;
}

// The counterpart of LoadSettingsRecord: only rows pointing into CEngineState match, and scrambled
// handling is not needed since no state row is Scrambled.
CEngineState LoadEngineState(const CSettingsSnapshot& snapshot) {
    CEngineState state;
    for (const SettingDef& def : SettingsTable()) {
        if (auto p = std::get_if<int32_t CEngineState::*>(&def.member))
            state.*(*p) = snapshot.Int(def.key);
        else if (auto p = std::get_if<std::string CEngineState::*>(&def.member))
            state.*(*p) = snapshot.Text(def.key);
    }
    return state;
}

// 64-bit FNV-1a. Values are mixed in the order of keys, so the same keys in another order give
// another fingerprint. Integers are mixed as decimal text. Keys whose row points into the engine
// state add nothing.
std::string RecordFingerprint(const CSettingsRecord& record, const std::vector<SettingKey>& keys) {
    // FNV-1a over each value and a separator; the file holds these values anyway, so nothing leaks.
    uint64_t h = 1469598103934665603ULL;
    auto mix = [&h](std::string_view v) {
        for (unsigned char c : v) h = (h ^ c) * 1099511628211ULL;
        // The 0xff byte after each value keeps the boundaries: "ab" then "c" and "a" then "bc"
        // give different hashes.
        h = (h ^ 0xff) * 1099511628211ULL;
    };
    for (SettingKey key : keys) {
        const SettingDef& def = Setting(key);
        if (auto p = std::get_if<int32_t CSettingsRecord::*>(&def.member))
            mix(std::to_string(record.*(*p)));
        else if (auto p = std::get_if<uint32_t CSettingsRecord::*>(&def.member))
            mix(std::to_string(record.*(*p)));
        else if (auto p = std::get_if<std::string CSettingsRecord::*>(&def.member))
            mix(record.*(*p));
    }
    std::string out;
    // Most significant byte first, each byte appended by AppendHex.
    for (int shift = 56; shift >= 0; shift -= 8) AppendHex(out, static_cast<unsigned char>(h >> shift));
    return out;
}

// Keys come back in table order, and only for state rows, so the list can go straight to
// WriteState; equal states give an empty list, which WriteState turns into no write.
std::vector<SettingKey> StateDifferences(const CEngineState& a, const CEngineState& b) {
    std::vector<SettingKey> keys;
    for (const SettingDef& def : SettingsTable()) {
        if (auto p = std::get_if<int32_t CEngineState::*>(&def.member)) {
            if (a.*(*p) != b.*(*p)) keys.push_back(def.key);
        } else if (auto p = std::get_if<std::string CEngineState::*>(&def.member)) {
            if (a.*(*p) != b.*(*p)) keys.push_back(def.key);
        }
    }
    return keys;
}

// Arguments are joined with one blank between them; blanks inside an argument stay as they are.
std::string InstanceNameFromArgs(const std::vector<std::string>& args) {
    std::string joined;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) joined += ' ';
        joined += args[i];
    }
    // For example, {"  My", "Box "} joins to "  My Box ", trims to "My Box" and lowers to "my
    // box". No arguments, or only white space, give the empty name, which SectionNameFor maps to
    // "Settings".
    size_t b = joined.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = joined.find_last_not_of(" \t\r\n");
    std::string name = joined.substr(b, e - b + 1);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// Checks byte by byte and stops at the first problem, so only one reason is reported.
std::string InstanceNameProblem(const std::string& instance) {
    size_t characters = 0;
    for (size_t i = 0; i < instance.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(instance[i]);
        if (c == '/' || c == '\\') return "the instance name may not hold \"/\" or \"\\\"";
        // 0xC2 followed by a byte from 0x80 to 0x9F is the UTF-8 form of the C1 control characters
        // U+0080 to U+009F.
        bool c1 = c == 0xC2 && i + 1 < instance.size() && (static_cast<unsigned char>(instance[i + 1]) & 0xE0) == 0x80;
        if (c < 0x20 || c == 0x7F || c1) return "the instance name may not hold control characters";
        if ((c & 0xC0) != 0x80) ++characters;  // UTF-8 continuation bytes belong to the character before
    }
    // Characters, not bytes: 64 two-byte characters, which take 128 bytes, pass, and a 65th fails.
    // The empty name passes.
    if (characters > 64) return "the instance name is longer than 64 characters";
    return {};
}

// The empty instance is the default one.
std::string SectionNameFor(const std::string& instance) {
    return instance.empty() ? "Settings" : "Settings." + instance;
}

// Splits at the first dot, so "Settings.a.b" gives "a.b" and an instance name holding dots
// round-trips through SectionNameFor.
std::string InstanceFromSection(const std::string& section) {
    size_t dot = section.find('.');
    return dot == std::string::npos ? std::string() : section.substr(dot + 1);
}
