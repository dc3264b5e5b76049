#include "Settings.h"

#include <cctype>

#include "Scrambler.h"
#include "platform/Text.h"

namespace {

using R = CSettingsRecord;
using T = SettingType;
using K = SettingKind;

std::vector<SettingDef> MakeTable() {
    return {
        {"FTPSite", T::Text, K::Record, 0, "", &R::FTPSite},
        {"User", T::Text, K::Record, 0, "", &R::User},
        {"Password", T::Scrambled, K::Record, 0, "", &R::Password},
        {"Template", T::Text, K::Record, 0, "", &R::Template},
        {"Upload", T::Text, K::Record, 0, "", &R::Upload},
        {"PASV", T::Integer, K::Record, 0, "", &R::PASV},
        {"Port", T::Integer, K::Record, 21, "", &R::Port},
        {"UploadIfChanged", T::Integer, K::Record, 0, "", &R::UploadIfChanged},
        {"Autostart", T::Integer, K::Record, 0, "", &R::Autostart},
        {"Reboot", T::Integer, K::Record, 0, "", &R::Reboot},
        {"CallExternal", T::Integer, K::Record, 0, "", &R::CallExternal},
        {"External", T::Text, K::Record, 0, "", &R::External},
        {"UploadFTP", T::Integer, K::Record, 0, "", &R::UploadFTP},
        {"UploadDynDNS", T::Integer, K::Record, 0, "", &R::UploadDynDNS},
        {"UploadEmail", T::Integer, K::Record, 0, "", &R::UploadEmail},
        {"Refresh", T::Unsigned, K::Record, 300, "", &R::Refresh},
        {"DynDNSHost", T::Text, K::Record, 0, "", &R::DynDNSHost},
        {"DynDNSUser", T::Text, K::Record, 0, "", &R::DynDNSUser},
        {"DynDNSPassword", T::Scrambled, K::Record, 0, "", &R::DynDNSPassword},
        {"DynDNSWildcards", T::Integer, K::Record, 0, "", &R::DynDNSWildcards},
        {"EmailAnonymous", T::Integer, K::Record, 1, "", &R::EmailAnonymous},
        {"EmailServer", T::Text, K::Record, 0, "", &R::EmailServer},
        {"EmailSender", T::Text, K::Record, 0, "", &R::EmailSender},
        {"EmailUser", T::Text, K::Record, 0, "", &R::EmailUser},
        {"EmailPassword", T::Scrambled, K::Record, 0, "", &R::EmailPassword},
        {"EmailFriendly", T::Text, K::Record, 0, "", &R::EmailFriendly},
        {"EmailTo", T::Text, K::Record, 0, "", &R::EmailTo},
        {"Debug", T::Integer, K::Record, 0, "", &R::Debug},
        {"DebugLevel", T::Integer, K::Record, 0, "", &R::DebugLevel},
        {"LastAddress", T::Text, K::State, 0, "", {}},
        {"NewAddress", T::Integer, K::State, 0, "", {}},
        {"DynDNSHold", T::Text, K::State, 0, "", {}},
        {"DynDNSRetryAfter", T::Text, K::State, 0, "", {}},
        {"AddressCheckURL", T::Text, K::Extra, 0, "http://checkip.dyndns.org/", &R::AddressCheckURL},
        {"DynDNSServer", T::Text, K::Extra, 0, "https://members.dyndns.org", &R::DynDNSServer},
        {"ReleaseNotesURL", T::Text, K::Extra, 0, "http://updates.relaymark.invalid/rmkrelnotes.xml",
         &R::ReleaseNotesURL},
    };
}

}  // namespace

const std::vector<SettingDef>& SettingsTable() {
    static const std::vector<SettingDef> table = MakeTable();
    return table;
}

const SettingDef* FindSetting(const std::string& name) {
    for (const SettingDef& def : SettingsTable())
        if (EqualNoCase(name, def.name)) return &def;
    return nullptr;
}

CSettingsStore::CSettingsStore(std::string section, std::string path)
    : m_section(std::move(section)), m_file(std::move(path)) {}

std::string CSettingsStore::CanonicalName(const std::string& name) const {
    const SettingDef* def = FindSetting(name);
    return def ? def->name : name;
}

int32_t CSettingsStore::ReadInt(const std::string& name, int32_t def) const {
    return m_file.ReadInt(m_section, name, def);
}

std::string CSettingsStore::ReadText(const std::string& name, const std::string& def) const {
    const SettingDef* d = FindSetting(name);
    if (d && d->type == SettingType::Scrambled) return m_file.ReadBytes(m_section, name, def);
    return m_file.ReadText(m_section, name, def);
}

bool CSettingsStore::WriteInt(const std::string& name, int32_t value) {
    return m_file.WriteInt(m_section, CanonicalName(name), value);
}

bool CSettingsStore::WriteText(const std::string& name, const std::string& value) {
    const SettingDef* d = FindSetting(name);
    if (d && d->type == SettingType::Scrambled) return m_file.WriteBytes(m_section, d->name, value);
    return m_file.WriteText(m_section, CanonicalName(name), value);
}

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

CSettingsRecord LoadSettingsRecord(const CSettingsStore& store) {
    CSettingsRecord record;
    for (const SettingDef& def : SettingsTable()) {
        if (auto p = std::get_if<int32_t CSettingsRecord::*>(&def.member)) {
            record.*(*p) = store.ReadInt(def.name, def.defaultInt);
        } else if (auto p = std::get_if<uint32_t CSettingsRecord::*>(&def.member)) {
            record.*(*p) = static_cast<uint32_t>(store.ReadInt(def.name, def.defaultInt));
        } else if (auto p = std::get_if<std::string CSettingsRecord::*>(&def.member)) {
            std::string value = store.ReadText(def.name, def.defaultText);
            record.*(*p) = def.type == SettingType::Scrambled ? UnscramblePassword(value) : value;
        }
    }
    return record;
}

std::string InstanceNameFromArgs(const std::vector<std::string>& args) {
    std::string joined;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) joined += ' ';
        joined += args[i];
    }
    size_t b = joined.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = joined.find_last_not_of(" \t\r\n");
    std::string name = joined.substr(b, e - b + 1);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

std::string SectionNameFor(const std::string& instance) {
    return instance.empty() ? "Settings" : "Settings." + instance;
}

std::string InstanceFromSection(const std::string& section) {
    size_t dot = section.find('.');
    return dot == std::string::npos ? std::string() : section.substr(dot + 1);
}
