// The settings record, the engine state and the one table of every stored value: key, name, type,
// default. The table drives the loader, the store's canonical spellings and relaymarkd's --set/--get/--list;
// code names a value by its key, never by a string with a default of its own.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/SettingsFile.h"

struct CSettingsRecord {
    std::string FTPSite;
    std::string User;
    std::string Password;  // plain; only the store holds it scrambled
    std::string Template;
    std::string Upload;
    int32_t PASV = 1;
    int32_t Port = 21;
    std::string FTPSecurity = "auto";
    std::string FTPKeyFile;
    int32_t UploadIfChanged = 0;
    int32_t Autostart = 0;
    int32_t Reboot = 0;
    int32_t CallExternal = 0;
    std::string External;
    int32_t UploadFTP = 0;
    int32_t UploadDynDNS = 0;
    int32_t UploadEmail = 0;
    uint32_t Refresh = 300;
    std::string DynDNSHost;
    std::string DynDNSUser;
    std::string DynDNSPassword;
    int32_t DynDNSWildcards = 0;
    int32_t EmailAnonymous = 1;
    std::string EmailServer;
    std::string EmailSender;
    std::string EmailUser;
    std::string EmailPassword;
    std::string EmailFriendly;
    std::string EmailTo;
    std::string CAFile;
    std::string EmailSecurity;
    int32_t Debug = 0;
    int32_t DebugLevel = 0;
    int32_t IPv6 = 0;
    std::string DynDNSIPv6Mode;  // comma, param or separate

    std::string AddressCheckURL;
    std::string DynDNSServer;
    std::string ReleaseNotesURL;
    std::string AddressCheckURL6;
    std::string AddressCheckFallbackURLs;  // separated by blanks
    std::string AddressCheckFallbackURLs6;
};

// What the engine remembers between passes and runs. Read once at the top of a pass; the values a pass
// changed are written back in one rewrite at its end.
struct CEngineState {
    std::string LastAddress;
    int32_t NewAddress = 0;
    std::string DynDNSHold;        // "code fingerprint" of a refusal in force
    std::string DynDNSRetryAfter;  // epoch seconds, as text so that it survives 2038
    std::string FTPHostKey;        // the SFTP server's host-key fingerprint, trusted on first use
    // Times are epoch seconds as text. When the current address was first found.
    std::string LastAddressFound;
    // Per method: the address it last delivered, when, with which settings (a fingerprint), its last
    // failure's text and time, and since when it has been failing (empty once it delivers).
    std::string FTPDelivered;
    std::string FTPDeliveredAt;
    std::string FTPDeliveredWith;
    std::string FTPFailure;
    std::string FTPFailedAt;
    std::string FTPFailingSince;
    std::string DynDNSDelivered;
    std::string DynDNSDeliveredAt;
    std::string DynDNSDeliveredWith;
    std::string DynDNSFailure;
    std::string DynDNSFailedAt;
    std::string DynDNSFailingSince;
    std::string EmailDelivered;
    std::string EmailDeliveredAt;
    std::string EmailDeliveredWith;
    std::string EmailFailure;
    std::string EmailFailedAt;
    std::string EmailFailingSince;
    std::string LastAddress6;  // compressed; empty while IPv6 is off or before the first IPv6 address
};

// Every stored value, in the table's order: the record in loading order, then the engine state, then
// the extra endpoint values.
enum class SettingKey : int {
    FTPSite,
    User,
    Password,
    Template,
    Upload,
    PASV,
    Port,
    FTPSecurity,
    FTPKeyFile,
    UploadIfChanged,
    Autostart,
    Reboot,
    CallExternal,
    External,
    UploadFTP,
    UploadDynDNS,
    UploadEmail,
    Refresh,
    DynDNSHost,
    DynDNSUser,
    DynDNSPassword,
    DynDNSWildcards,
    EmailAnonymous,
    EmailServer,
    EmailSender,
    EmailUser,
    EmailPassword,
    EmailFriendly,
    EmailTo,
    CAFile,
    EmailSecurity,
    Debug,
    DebugLevel,
    IPv6,
    DynDNSIPv6Mode,
    LastAddress,
    NewAddress,
    DynDNSHold,
    DynDNSRetryAfter,
    FTPHostKey,
    LastAddressFound,
    FTPDelivered,
    FTPDeliveredAt,
    FTPDeliveredWith,
    FTPFailure,
    FTPFailedAt,
    FTPFailingSince,
    DynDNSDelivered,
    DynDNSDeliveredAt,
    DynDNSDeliveredWith,
    DynDNSFailure,
    DynDNSFailedAt,
    DynDNSFailingSince,
    EmailDelivered,
    EmailDeliveredAt,
    EmailDeliveredWith,
    EmailFailure,
    EmailFailedAt,
    EmailFailingSince,
    LastAddress6,
    AddressCheckURL,
    DynDNSServer,
    ReleaseNotesURL,
    AddressCheckURL6,
    AddressCheckFallbackURLs,
    AddressCheckFallbackURLs6,
    Count
};

enum class SettingType { Integer, Unsigned, Text, Scrambled };
enum class SettingKind { Record, State, Extra };

struct SettingDef {
    SettingKey key;
    const char* name;  // canonical spelling
    SettingType type;
    SettingKind kind;
    int32_t defaultInt;
    const char* defaultText;
    // Where the value lives in the record or in the engine state.
    std::variant<std::monostate, int32_t CSettingsRecord::*, uint32_t CSettingsRecord::*,
                 std::string CSettingsRecord::*, int32_t CEngineState::*, std::string CEngineState::*>
        member;

    bool IsInteger() const { return type == SettingType::Integer || type == SettingType::Unsigned; }
};

// Indexed by key.
const std::vector<SettingDef>& SettingsTable();
const SettingDef& Setting(SettingKey key);

// Case-insensitive lookup; nullptr for a name the program does not know.
const SettingDef* FindSetting(const std::string& name);

// One consistent reading of an instance's section, from one read of the file. Values come decoded by
// their type, with the table's default for what is missing or does not parse; scrambled values come
// as stored (still scrambled).
class CSettingsSnapshot {
public:
    CSettingsSnapshot() = default;
    explicit CSettingsSnapshot(CSettingsSection section) : m_section(std::move(section)) {}

    int32_t Int(SettingKey key) const;
    std::string Text(SettingKey key) const;
    // The value as relaymarkd prints it: integers in decimal (unsigned ones as such), passwords
    // unscrambled.
    std::string Display(const SettingDef& def) const;
    bool Has(SettingKey key) const;

    const CSettingsSection& Section() const { return m_section; }

private:
    CSettingsSection m_section;
};

// Store access on one instance's section. Every call is one read or one locked, atomic rewrite of the file;
// scrambled values are kept byte-exact.
class CSettingsStore {
public:
    CSettingsStore(std::string section, std::string path = CSettingsFile::DefaultPath());

    const std::string& Section() const { return m_section; }
    CSettingsFile& File() { return m_file; }
    const CSettingsFile& File() const { return m_file; }

    CSettingsSnapshot Read() const;
    int32_t ReadInt(SettingKey key) const { return Read().Int(key); }
    std::string ReadText(SettingKey key) const { return Read().Text(key); }
    bool Write(SettingKey key, int32_t value);
    bool Write(SettingKey key, const std::string& value);
    bool Write(SettingKey key, const char* value) { return Write(key, std::string(value)); }

    // The given values of the state in one rewrite; nothing at all when the list is empty.
    bool WriteState(const CEngineState& state, const std::vector<SettingKey>& keys);

    // By name, for values named from outside (the command line, files written by hand).
    int32_t ReadInt(const std::string& name, int32_t def) const;
    std::string ReadText(const std::string& name, const std::string& def) const;
    bool WriteInt(const std::string& name, int32_t value);
    bool WriteText(const std::string& name, const std::string& value);

    // The stored value in its type's encoding, for writing several values at once.
    static std::string Encode(const SettingDef& def, const std::string& value);

private:
    std::string CanonicalName(const std::string& name) const;

    std::string m_section;
    CSettingsFile m_file;
};

// Every record value in table order, defaults for what is missing, passwords unscrambled.
CSettingsRecord LoadSettingsRecord(const CSettingsSnapshot& snapshot);
inline CSettingsRecord LoadSettingsRecord(const CSettingsStore& store) { return LoadSettingsRecord(store.Read()); }
CEngineState LoadEngineState(const CSettingsSnapshot& snapshot);
// A short fingerprint of the given record values: it changes when one of them does.
std::string RecordFingerprint(const CSettingsRecord& record, const std::vector<SettingKey>& keys);
// The keys of the state values that differ between the two.
std::vector<SettingKey> StateDifferences(const CEngineState& a, const CEngineState& b);

// Instance name from the command line: the words joined by one blank, trimmed, lower-cased.
std::string InstanceNameFromArgs(const std::vector<std::string>& args);
// Why an instance name cannot be used; empty when it can. The name becomes part of the log's and the work
// file's names in the working folder, so it holds no "/" or "\", no control character, and at most 64
// characters.
std::string InstanceNameProblem(const std::string& instance);
// "Settings", or "Settings." followed by the instance name.
std::string SectionNameFor(const std::string& instance);
// Everything after the first "." of the section name; empty for "Settings".
std::string InstanceFromSection(const std::string& section);
