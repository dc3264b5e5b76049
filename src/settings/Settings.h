// The settings record and the one table of every stored value: name, type, default. The table drives
// the loader, the store's canonical spellings and relaymarkd's --set/--get/--list.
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
    int32_t PASV = 0;
    int32_t Port = 21;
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
    int32_t Debug = 0;
    int32_t DebugLevel = 0;

    std::string AddressCheckURL;
    std::string DynDNSServer;
    std::string ReleaseNotesURL;
};

enum class SettingType { Integer, Unsigned, Text, Scrambled };
enum class SettingKind { Record, State, Extra };

struct SettingDef {
    const char* name;  // canonical spelling
    SettingType type;
    SettingKind kind;
    int32_t defaultInt;
    const char* defaultText;
    // Where a record value lives; monostate for engine state.
    std::variant<std::monostate, int32_t CSettingsRecord::*, uint32_t CSettingsRecord::*,
                 std::string CSettingsRecord::*>
        member;

    bool IsInteger() const { return type == SettingType::Integer || type == SettingType::Unsigned; }
};

// Record values in loading order, then the engine state, then the extra endpoint values.
const std::vector<SettingDef>& SettingsTable();

// Case-insensitive lookup; nullptr for a name the program does not know.
const SettingDef* FindSetting(const std::string& name);

// Store access on one instance's section. Scrambled values are kept byte-exact.
class CSettingsStore {
public:
    CSettingsStore(std::string section, std::string path = CSettingsFile::DefaultPath());

    const std::string& Section() const { return m_section; }
    CSettingsFile& File() { return m_file; }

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
CSettingsRecord LoadSettingsRecord(const CSettingsStore& store);

// Instance name from the command line: the words joined by one blank, trimmed, lower-cased.
std::string InstanceNameFromArgs(const std::vector<std::string>& args);
// "Settings", or "Settings." followed by the instance name.
std::string SectionNameFor(const std::string& instance);
// Everything after the first "." of the section name; empty for "Settings".
std::string InstanceFromSection(const std::string& section);
