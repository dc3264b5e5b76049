/*
 * Turns relaymarkd's arguments into a CDaemonCommand and carries out the settings commands that
 * need no engine. ParseDaemonCommandLine checks option order, the single mode, the setting names
 * and the form of values given on the command line. For "--set NAME" it leaves the value empty and
 * sets valueFromInput, so ReadSetValueFromInput must run before RunSetCommand. Get, List and
 * Status go through SettingsReadable, so an unreadable file ends with a message and status 1
 * rather than with defaults. Typing a value on a terminal turns echo off, and signal handlers put
 * the terminal back if the process is stopped meanwhile.
 */
#include "DaemonCommandLine.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <ostream>

#include "engine/Delivery.h"
#include "platform/Text.h"
#include "settings/Scrambler.h"
#include "settings/Settings.h"

namespace {

bool StartsWithDash(const std::string& arg) { return !arg.empty() && arg[0] == '-'; }

// A value as --set takes it; false with the reason otherwise.
bool CheckSetValue(const SettingDef& def, const std::string& value, std::string& error) {
    // An integer setting needs text that DecodeInt accepts; RunSetCommand later relies on this
    // when it dereferences the decoded value.
    if (def.IsInteger() && !CSettingsFile::DecodeInt(value)) {
        error = std::string(def.name) + " takes an integer, not '" + CleanOutputText(value) + "'";
        return false;
    }
    // Checked for every type, since a value read from standard input can carry a NUL byte that a
    // command-line argument cannot.
    if (value.find('\0') != std::string::npos) {
        error = std::string(def.name) + " cannot hold a NUL byte";
        return false;
    }
    return true;
}

// The terminal's settings while a value is typed without echo, to be put back however we end.
termios g_savedTerminal;
// Set only once tcsetattr has turned echo off. The handler reads it to know whether
// g_savedTerminal must be put back, and as a sig_atomic_t it can be read inside a signal handler.
volatile sig_atomic_t g_echoOff = 0;

// Puts the terminal back if needed, then restores the default action and raises the signal again,
// so the process still ends or stops as that signal would have made it.
void RestoreEchoAndDie(int signal) {
    if (g_echoOff) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void EchoOff() {
    // When standard input is not a terminal, tcgetattr fails and nothing is changed, so g_echoOff
    // stays as it was.
    if (::tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) return;
    struct sigaction action = {};
    action.sa_handler = RestoreEchoAndDie;
    sigemptyset(&action.sa_mask);
    // The handlers stay installed after EchoOn; with g_echoOff cleared, they only re-raise with
    // the default action.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) ::sigaction(signal, &action, nullptr);
    termios quiet = g_savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the Enter still moves to the next line
    // TCSAFLUSH drops input typed before the prompt; g_echoOff records whether the change took
    // effect.
    g_echoOff = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
}

// Restores only what EchoOff changed, and does nothing to the terminal when echo was never turned
// off.
void EchoOn() {
    if (g_echoOff) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    g_echoOff = 0;
}

// One line of standard input without its line end; false at once when none comes.
bool ReadInputLine(std::string& line, std::string& error) {
    // 1 << 20 is 1048576 bytes; a line of exactly that length is accepted, and the next
    // non-newline byte is refused.
    const size_t kMaxValue = 1 << 20;  // the size of the whole settings file
    line.clear();
    for (;;) {
        char c;
        // Reads one byte at a time, so nothing past the line end is taken from standard input.
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        // A read interrupted by a signal is simply retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::string("cannot read standard input: ") + std::strerror(errno);
            return false;
        }
        // End of input before any byte means no value at all; a lone newline instead gives an
        // empty value and true.
        if (n == 0 && line.empty()) {
            error = "no value on standard input";
            return false;
        }
        // End of input after some bytes ends the value just as a line end would.
        if (n == 0 || c == '\n') break;
        if (line.size() == kMaxValue) {
            error = "the value on standard input is longer than 1 MiB";
            return false;
        }
        line += c;
    }
    // Drops the carriage return of a CRLF line end, so "secret\r\n" yields "secret".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

}  // namespace

// Resets command, then reads options up to the first argument without a leading dash or up to
// "--". It then validates the instance name and the setting names. Example: "--set A=1 B=2 home"
// yields mode Set, two pairs, and the instance taken from ["home"].
bool ParseDaemonCommandLine(const std::vector<std::string>& args, CDaemonCommand& command, std::string& error) {
    command = CDaemonCommand{};
    size_t i = 0;
    bool modeGiven = false;
    // Allows one mode per command line; a second mode option fails and names the offending
    // argument.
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
            // The next argument is taken as the name even when it starts with a dash; it is
            // checked against the settings table after the loop.
            if (!setMode(CDaemonCommand::Get, arg)) return false;
            if (i + 1 >= args.size()) {
                error = "--get needs a setting name";
                return false;
            }
            command.name = args[++i];
        } else if (arg == "--set") {
            // --set may be repeated; every pair is checked before anything is written.
            bool again = modeGiven && command.mode == CDaemonCommand::Set;
            // A repeated --set adds to the same pairs instead of counting as a second mode.
            if (!again && !setMode(CDaemonCommand::Set, arg)) return false;
            const size_t before = command.pairs.size();
            // "--set NAME": one value, from standard input, so that a password never shows in the process list.
            if (i + 1 < args.size() && !StartsWithDash(args[i + 1]) && args[i + 1].find('=') == std::string::npos) {
                // Refuses "--set NAME" after earlier pairs or after another "--set NAME", since
                // only one value can be read from standard input.
                if (again || command.valueFromInput) {
                    error = "--set NAME (the value from standard input) cannot be combined with other values";
                    return false;
                }
                // The value stays empty until ReadSetValueFromInput fills it; continue skips the
                // pair loop below.
                command.pairs.emplace_back(args[++i], "");
                command.valueFromInput = true;
                continue;
            }
            // Also refuses pairs that follow a "--set NAME", the other order of the same mix.
            if (command.valueFromInput) {
                error = "--set NAME (the value from standard input) cannot be combined with other values";
                return false;
            }
            // Takes every following argument that contains '=', so a value may itself hold '='.
            while (i + 1 < args.size() && args[i + 1].find('=') != std::string::npos) {
                const std::string& pair = args[++i];
                // Splits at the first '=': "A=x=y" gives name A and value "x=y", and "A=" gives an
                // empty value; only an empty name is refused.
                size_t eq = pair.find('=');
                if (eq == 0) {
                    error = "malformed setting '" + pair + "': expected NAME=VALUE";
                    return false;
                }
                command.pairs.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
            }
            // A --set followed by nothing, or by an argument starting with a dash, added no pair.
            if (command.pairs.size() == before) {
                error = "--set needs at least one NAME=VALUE";
                return false;
            }
        } else {
            error = "unknown option: " + arg;
            return false;
        }
    }
    // i points past the options and past any "--", so rest holds only the instance arguments.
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
    std::string problem = InstanceNameProblem(command.instance);
    if (!problem.empty()) {
        error = problem;
        return false;
    }
    // Setting names are checked only after the loop and the instance, so a bad or misplaced option
    // is reported first.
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
            // Values still to come from standard input are checked by ReadSetValueFromInput
            // instead.
            if (!command.valueFromInput && !CheckSetValue(*def, value, error)) return false;
        }
    }
    return true;
}

// Precondition: command came from ParseDaemonCommandLine with valueFromInput set, so pairs holds
// exactly one pair whose name FindSetting knows.
bool ReadSetValueFromInput(CDaemonCommand& command, std::string& error) {
    auto& [name, value] = command.pairs.front();
    const SettingDef& def = *FindSetting(name);
    // The prompt and the echo change happen only on a terminal; piped input is read silently as
    // given.
    bool terminal = ::isatty(STDIN_FILENO);
    if (terminal) {
        EchoOff();
        std::cerr << def.name << ": " << std::flush;
    }
    bool ok = ReadInputLine(value, error);
    // Echo is restored before the value is checked, whether or not the read succeeded.
    if (terminal) EchoOn();
    return ok && CheckSetValue(def, value, error);
}

// Only the Unreadable status fails; every other status counts as readable.
bool SettingsReadable(const CSettingsStore& store, std::ostream& err, CSettingsSnapshot* snapshot) {
    CSettingsSnapshot read = store.Read();
    if (read.Section().status == CSettingsSection::Status::Unreadable) {
        err << "relaymarkd: cannot read the settings file " << store.File().Path() << ": " << read.Section().reason
            << "\n";
        return false;
    }
    // The snapshot is moved out only on success, so on failure the caller's snapshot is left
    // untouched.
    if (snapshot) *snapshot = std::move(read);
    return true;
}

// Relies on ParseDaemonCommandLine having validated every name and command-line integer, and on
// ReadSetValueFromInput for a value from standard input. All pairs go to the file in one
// WriteEntries call. Returns 1 when that write fails; out is not used.
int RunSetCommand(const CDaemonCommand& command, std::ostream&, std::ostream& err) {
    CSettingsStore store(SectionNameFor(command.instance));
    std::vector<CSettingsFile::Entry> entries;
    for (const auto& [name, value] : command.pairs) {
        const SettingDef* def = FindSetting(name);
        std::string stored = value;
        // Scrambled settings reach the file only in scrambled form.
        if (def->type == SettingType::Scrambled) stored = ScramblePassword(value);
        // Integer values are re-encoded from their decoded number, so the file holds EncodeInt's
        // form of whatever DecodeInt accepted.
        if (def->IsInteger()) stored = CSettingsFile::EncodeInt(*CSettingsFile::DecodeInt(value));
        // A later pair of the same name wins, as if written one after the other.
        std::erase_if(entries, [&](const CSettingsFile::Entry& e) { return e.name == def->name; });
        // Entries are keyed by def->name from the table, not by the name as typed.
        entries.push_back({def->name, CSettingsStore::Encode(*def, stored)});
    }
    if (!store.File().WriteEntries(store.Section(), entries)) {
        err << "relaymarkd: cannot write the settings file " << store.File().Path() << ": " << store.File().LastError()
            << "\n";
        return 1;
    }
    return 0;
}

int RunGetCommand(const CDaemonCommand& command, std::ostream& out, std::ostream& err) {
    CSettingsSnapshot stored;
    // No masking is applied here, unlike --list.
    if (!SettingsReadable(CSettingsStore(SectionNameFor(command.instance)), err, &stored)) return 1;
    out << stored.Display(*FindSetting(command.name)) << "\n";
    return 0;
}

int RunListCommand(const CDaemonCommand& command, std::ostream& out, std::ostream& err) {
    CSettingsSnapshot stored;
    if (!SettingsReadable(CSettingsStore(SectionNameFor(command.instance)), err, &stored)) return 1;
    // Every setting is listed in table order, whether set or not.
    for (const SettingDef& def : SettingsTable()) {
        std::string value = stored.Display(def);
        // An empty scrambled value stays empty, so an unset password can be told from a set one
        // without showing it.
        if (def.type == SettingType::Scrambled && !value.empty()) value = "********";
        // Like the passwords, credentials written into a URL are for --get only.
        if (def.type == SettingType::Text) value = MaskUrlUserinfo(value);
        // One line per value, whatever the text holds.
        out << def.name << "=" << (def.type == SettingType::Text ? CSettingsFile::EncodeText(value) : value) << "\n";
    }
    return 0;
}

int RunStatusCommand(const CDaemonCommand& command, std::ostream& out, std::ostream& err) {
    // The file alone tells: this works while another process runs the engine.
    CSettingsSnapshot stored;
    if (!SettingsReadable(CSettingsStore(SectionNameFor(command.instance)), err, &stored)) return 1;
    // Status comes from the stored settings and engine state at NowSeconds, without asking a
    // running engine.
    CDeliveryStatus status = DeliveryStatusOf(LoadSettingsRecord(stored), LoadEngineState(stored), NowSeconds());
    for (const std::string& line : status.Lines()) out << line << "\n";
    // Exits 1 when any enabled method is pending or held, so a script can test whether the current
    // address has gone out everywhere.
    return status.AllDelivered() ? 0 : 1;
}

void PrintDaemonUsage(std::ostream& out) {
    out << "Usage:\n"
           "  relaymarkd [INSTANCE]                       run the engine in the foreground with monitoring on\n"
           "  relaymarkd --once [INSTANCE]                one address refresh and one upload dispatch, then exit\n"
           "  relaymarkd --set NAME=VALUE ... [INSTANCE]  write settings (passwords are scrambled as stored)\n"
           "  relaymarkd --set NAME [INSTANCE]            write one setting, its value read from standard input\n"
           "                                              (not echoed on a terminal: the way to give a password)\n"
           "  relaymarkd --get NAME [INSTANCE]            print one value (passwords unscrambled)\n"
           "  relaymarkd --list [INSTANCE]                print every value of the instance (passwords masked)\n"
           "  relaymarkd --status [INSTANCE]              the current address and what each method carries\n"
           "  relaymarkd --help | --version\n"
           "\n"
           "SIGTERM and SIGINT stop relaymarkd in order; SIGHUP has it read the settings again for its next pass.\n"
           "Settings are kept in "
        << CSettingsFile::DefaultPath() << ".\n";
}
