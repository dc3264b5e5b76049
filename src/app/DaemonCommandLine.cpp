#include "DaemonCommandLine.h"

#include <ostream>

#include "engine/Delivery.h"
#include "settings/Scrambler.h"
#include "settings/Settings.h"

namespace {

bool StartsWithDash(const std::string& arg) { return !arg.empty() && arg[0] == '-'; }

}  // namespace

bool ParseDaemonCommandLine(const std::vector<std::string>& args, CDaemonCommand& command, std::string& error) {
    command = CDaemonCommand{};
    size_t i = 0;
    bool modeGiven = false;
    auto setMode = [&](CDaemonCommand::Mode mode, const std::string& arg) {
        if (modeGiven) {
            error = "only one of --once, --set, --get, --list, --status, --help, --version may be given: " + arg;
            return false;
        }
        modeGiven = true;
        command.mode = mode;
        return true;
    };
    for (; i < args.size() && StartsWithDash(args[i]); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--once") {
            if (!setMode(CDaemonCommand::Once, arg)) return false;
        } else if (arg == "--help" || arg == "-h") {
            if (!setMode(CDaemonCommand::Help, arg)) return false;
        } else if (arg == "--version") {
            if (!setMode(CDaemonCommand::Version, arg)) return false;
        } else if (arg == "--list") {
            if (!setMode(CDaemonCommand::List, arg)) return false;
        } else if (arg == "--status") {
            if (!setMode(CDaemonCommand::Status, arg)) return false;
        } else if (arg == "--get") {
            if (!setMode(CDaemonCommand::Get, arg)) return false;
            if (i + 1 >= args.size()) {
                error = "--get needs a setting name";
                return false;
            }
            command.name = args[++i];
        } else if (arg == "--set") {
            if (!setMode(CDaemonCommand::Set, arg)) return false;
            while (i + 1 < args.size() && args[i + 1].find('=') != std::string::npos) {
                const std::string& pair = args[++i];
                size_t eq = pair.find('=');
                if (eq == 0) {
                    error = "malformed setting '" + pair + "': expected NAME=VALUE";
                    return false;
                }
                command.pairs.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
            }
            if (command.pairs.empty()) {
                error = "--set needs at least one NAME=VALUE";
                return false;
            }
        } else {
            error = "unknown option: " + arg;
            return false;
        }
    }
    std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    // An option after the instance is almost always a mistake; "--" lets such an instance through.
    bool afterDoubleDash = i > 0 && args[i - 1] == "--";
    if (!afterDoubleDash) {
        for (const std::string& arg : rest) {
            if (StartsWithDash(arg)) {
                error = "options must come before the instance name: " + arg;
                return false;
            }
        }
    }
    command.instance = InstanceNameFromArgs(rest);
    if (command.mode == CDaemonCommand::Get && !FindSetting(command.name)) {
        error = "unknown setting name: " + command.name;
        return false;
    }
    if (command.mode == CDaemonCommand::Set) {
        for (const auto& [name, value] : command.pairs) {
            const SettingDef* def = FindSetting(name);
            if (!def) {
                error = "unknown setting name: " + name;
                return false;
            }
            if (def->IsInteger() && !CSettingsFile::DecodeInt(value)) {
                error = std::string(def->name) + " takes an integer, not '" + value + "'";
                return false;
            }
            if (value.find('\0') != std::string::npos) {
                error = std::string(def->name) + " cannot hold a NUL byte";
                return false;
            }
        }
    }
    return true;
}

int RunSetCommand(const CDaemonCommand& command, std::ostream&, std::ostream& err) {
    CSettingsStore store(SectionNameFor(command.instance));
    std::vector<CSettingsFile::Entry> entries;
    for (const auto& [name, value] : command.pairs) {
        const SettingDef* def = FindSetting(name);
        std::string stored = value;
        if (def->type == SettingType::Scrambled) stored = ScramblePassword(value);
        if (def->IsInteger()) stored = CSettingsFile::EncodeInt(*CSettingsFile::DecodeInt(value));
        // A later pair of the same name wins, as if written one after the other.
        std::erase_if(entries, [&](const CSettingsFile::Entry& e) { return e.name == def->name; });
        entries.push_back({def->name, CSettingsStore::Encode(*def, stored)});
    }
    if (!store.File().WriteEntries(store.Section(), entries)) {
        err << "relaymarkd: cannot write the settings file " << store.File().Path() << "\n";
        return 1;
    }
    return 0;
}

int RunGetCommand(const CDaemonCommand& command, std::ostream& out, std::ostream&) {
    CSettingsStore store(SectionNameFor(command.instance));
    out << store.Read().Display(*FindSetting(command.name)) << "\n";
    return 0;
}

int RunListCommand(const CDaemonCommand& command, std::ostream& out, std::ostream&) {
    CSettingsSnapshot stored = CSettingsStore(SectionNameFor(command.instance)).Read();
    for (const SettingDef& def : SettingsTable()) {
        std::string value = stored.Display(def);
        if (def.type == SettingType::Scrambled && !value.empty()) value = "********";
        // One line per value, whatever the text holds.
        out << def.name << "=" << (def.type == SettingType::Text ? CSettingsFile::EncodeText(value) : value) << "\n";
    }
    return 0;
}

int RunStatusCommand(const CDaemonCommand& command, std::ostream& out, std::ostream&) {
    // The file alone tells: this works while another process runs the engine.
    CSettingsSnapshot stored = CSettingsStore(SectionNameFor(command.instance)).Read();
    CDeliveryStatus status = DeliveryStatusOf(LoadSettingsRecord(stored), LoadEngineState(stored), NowSeconds());
    for (const std::string& line : status.Lines()) out << line << "\n";
    return status.AllDelivered() ? 0 : 1;
}

void PrintDaemonUsage(std::ostream& out) {
    out << "Usage:\n"
           "  relaymarkd [INSTANCE]                       run the engine in the foreground with monitoring on\n"
           "  relaymarkd --once [INSTANCE]                one address refresh and one upload dispatch, then exit\n"
           "  relaymarkd --set NAME=VALUE ... [INSTANCE]  write settings (passwords are scrambled as stored)\n"
           "  relaymarkd --get NAME [INSTANCE]            print one value (passwords unscrambled)\n"
           "  relaymarkd --list [INSTANCE]                print every value of the instance (passwords masked)\n"
           "  relaymarkd --status [INSTANCE]              the current address and what each method carries\n"
           "  relaymarkd --help | --version\n"
           "\n"
           "Settings are kept in "
        << CSettingsFile::DefaultPath() << ".\n";
}
