// relaymarkd's settings commands, end to end through the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "fixtures/HttpServer.h"
#include "fixtures/Process.h"
#include "fixtures/TempDir.h"
#include "settings/Scrambler.h"
#include "settings/Settings.h"

namespace {

class RelaymarkdSettingsTest : public ::testing::Test {
protected:
    // Whatever it runs on, nothing leaves the machine: every HTTP request would go to a dead loopback port.
    std::vector<std::string> Env(const std::string& proxy = "http://127.0.0.1:1") const {
        return {"XDG_CONFIG_HOME=" + iso.Root() + "/config", "http_proxy=" + proxy};
    }
    CProcessResult Run(const std::vector<std::string>& args) { return RunProcess(RELAYMARKD_PATH, args, Env()); }
    // relaymarkd with input on standard input; "\0" in it stands for a NUL byte.
    CProcessResult RunWithInput(const std::string& input, const std::vector<std::string>& args) {
        // The value is handed to /bin/sh as its own argument rather than spliced into the script,
        // so quotes and spaces in it need no escaping; printf '%b' then turns "\0" into a NUL
        // byte, while a real newline in the string passes through unchanged. For example,
        // RunWithInput("2121", {"--set", "port"}) runs sh with $0 set to the program and $1 set to
        // 2121, and ends as printf '%b' 2121 | relaymarkd --set port.
        std::vector<std::string> shellArgs = {"-c", "input=$1; shift; printf '%b' \"$input\" | \"$0\" \"$@\"",
                                              RELAYMARKD_PATH, input};
        // The program's own arguments follow the input, so that after "shift" drops the input,
        // "$@" holds exactly them.
        shellArgs.insert(shellArgs.end(), args.begin(), args.end());
        return RunProcess("/bin/sh", shellArgs, Env());
    }
    // gtest builds a new fixture for every test, so each test starts from its own empty settings
    // root.
    CIsolatedSettings iso;
};

TEST_F(RelaymarkdSettingsTest, SetWritesOnlyTheNamedValueInTheInstanceSection) {
    // The instance "Office" becomes the lower-case section "[Settings.office]". The key is written
    // in its table spelling, UploadIfChanged, and no defaults are written beside it.
    CProcessResult r = Run({"--set", "uploadifchanged=1", "Office"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(iso.ConfigPath()), "[Settings.office]\nUploadIfChanged=1\n");
    // Key and instance are both matched without regard to case, and the leading spaces of "
    // office" are dropped, so this reads the value just set.
    EXPECT_EQ(Run({"--get", "UPLOADIFCHANGED", "  office"}).out, "1\n");
    // With no instance, the plain [Settings] section is read; nothing was set there, so the
    // default 0 comes back.
    EXPECT_EQ(Run({"--get", "UploadIfChanged"}).out, "0\n");
}

TEST_F(RelaymarkdSettingsTest, SetMayBeRepeated) {
    // One --set may carry several pairs, and --set may come again. The later Port=21 replaces
    // 2121, and the file's order is not the order given: Port, set first, is written last.
    CProcessResult r = Run({"--set", "Port=2121", "--set", "FTPSite=ftp.example.org", "PASV=0", "--set", "Port=21"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(iso.ConfigPath()), "[Settings]\nFTPSite=ftp.example.org\nPASV=0\nPort=21\n");
}

TEST_F(RelaymarkdSettingsTest, PasswordsAreScrambledShownByGetMaskedByList) {
    // The two trailing words join with a space into one instance name, "my office".
    CProcessResult r = Run({"--set", "Password=pa55 w0rd", "EmailTo=me@example.org", "Port=2121", "My", "Office"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string file = ReadFileBytes(iso.ConfigPath());
    EXPECT_EQ(file.find("pa55"), std::string::npos);
    EXPECT_NE(file.find("[Settings.my office]"), std::string::npos);
    // Reading the file back through the settings library gives the clear password, so the file
    // holds it only in scrambled form.
    EXPECT_EQ(LoadSettingsRecord(CSettingsStore("Settings.my office")).Password, "pa55 w0rd");

    EXPECT_EQ(Run({"--get", "password", "my", "office"}).out, "pa55 w0rd\n");
    // --list prints every table entry, defaults included. A password that is set shows as eight
    // stars, while the unset DynDNSPassword stays empty.
    std::string list = Run({"--list", "My Office"}).out;
    EXPECT_NE(list.find("Password=********\n"), std::string::npos);
    EXPECT_NE(list.find("DynDNSPassword=\n"), std::string::npos);
    EXPECT_NE(list.find("Port=2121\n"), std::string::npos);
    EXPECT_NE(list.find("EmailTo=me@example.org\n"), std::string::npos);
    EXPECT_NE(list.find("Refresh=300\n"), std::string::npos);
    EXPECT_NE(list.find("AddressCheckURL=http://checkip.dyndns.org/\n"), std::string::npos);
    EXPECT_EQ(list.find("pa55"), std::string::npos);
    // rfind(x, 0) == 0 tests that the string starts with x.
    EXPECT_EQ(list.rfind("FTPSite=", 0), 0u);  // table order
}

TEST_F(RelaymarkdSettingsTest, UsageErrorsExitTwoAndLeaveTheFileByteIdentical) {
    ASSERT_EQ(Run({"--set", "FTPSite=keep.example.org", "Port=21"}).status, 0);
    const std::string before = ReadFileBytes(iso.ConfigPath());
    // Every case must exit 2, write exactly one error line beginning "relaymarkd: ", print nothing
    // on standard output and leave the file as it was. "office --set" is rejected because the
    // instance comes before the command. In the last case, 32 x's, a space and 32 y's make 65
    // characters, one over the 64 allowed.
    const std::vector<std::vector<std::string>> cases = {
        {"--set", "NoSuchName=1"},
        {"--set", "Port=abc"},
        {"--set", "Port=12x", "FTPSite=changed"},
        {"--set", "FTPSite=changed", "Refresh=99999999999"},
        {"--set", "=5"},
        {"--set"},
        {"--set", "FTPSite"},
        {"--frobnicate"},
        {"--get"},
        {"--get", "NoSuchName"},
        {"--once", "--list"},
        {"office", "--set", "Port=1"},
        // A repeated --set is checked whole: one bad pair writes nothing.
        {"--set", "Port=1", "--set", "Port=abc"},
        {"--set", "Port=1", "--set"},
        {"--set", "Port=1", "--set", "Password"},
        // Instance names that would leave the working folder, break a line or grow without end.
        {"--get", "Port", "a/../../escaped"},
        {"--once", "a\\b"},
        {"--set", "Port=1", "line\nend"},
        {"--list", "bell\a"},
        {"--once", std::string(65, 'x')},
        {"--once", std::string(32, 'x'), std::string(32, 'y')},
    };
    for (const auto& args : cases) {
        CProcessResult r = Run(args);
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(r.status, 2) << joined;
        // Exactly one newline in the error output means a single message line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << joined << r.err;
        EXPECT_EQ(r.err.rfind("relaymarkd: ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "") << joined;
        EXPECT_EQ(ReadFileBytes(iso.ConfigPath()), before) << joined;
    }
    // The message for an unknown key names that key.
    EXPECT_NE(Run({"--set", "Nope=1"}).err.find("Nope"), std::string::npos);
    // 64 characters are fine, whatever their bytes.
    std::string accented;
    // "\xc3\xa9" is é in UTF-8, two bytes long. Sixty-four of them make 128 bytes but only 64
    // characters, so the length limit counts characters.
    for (int i = 0; i < 64; ++i) accented += "\xc3\xa9";
    EXPECT_EQ(Run({"--get", "Port", std::string(64, 'x')}).status, 0);
    EXPECT_EQ(Run({"--get", "Port", accented}).status, 0);
    // --get on an instance that does not exist yet leaves the file untouched.
    EXPECT_EQ(ReadFileBytes(iso.ConfigPath()), before);
}

// Settings that cannot be read × every command: the reason on standard error, exit 1, nothing printed as if
// the defaults were the settings, nothing contacted (the check page's default would be asked through the
// proxy), nothing replaced.
TEST_F(RelaymarkdSettingsTest, UnreadableSettingsStopEveryCommand) {
    const std::string path = iso.ConfigPath();
    const struct {
        const char* kind;
        std::function<void()> make;
        const char* reason;
    } kinds[] = {
        {"a folder", [&] { ::mkdir(path.c_str(), 0700); }, "Is a directory"},
        {"a FIFO", [&] { ::mkfifo(path.c_str(), 0600); }, "not a regular file"},
        {"a link to /dev/zero", [&] { ::symlink("/dev/zero", path.c_str()); }, "not a regular file"},
        {"larger than 1 MiB", [&] { WriteFileBytes(path, "[Settings]\nPort=1\n" + std::string(1 << 20, '#')); },
         "larger than 1 MiB"},
        {"unreadable for us",
         [&] {
             WriteFileBytes(path, "[Settings]\nPort=2121\n");
             ::chmod(path.c_str(), 0);
         },
         "Permission denied"},
    };
    // The empty command is a plain run of the program. Each kind of broken file is tried with all
    // six commands.
    const std::vector<std::vector<std::string>> commands = {{"--get", "Port"}, {"--list"}, {"--status"},
                                                            {"--once"},        {},         {"--set", "Port=1"}};
    ASSERT_EQ(Run({"--set", "Port=1"}).status, 0);  // makes the folder
    // Every run below uses this server as its HTTP proxy, so any request the program tried would
    // be counted here.
    CHttpServer proxy;
    for (const auto& k : kinds) {
        if (std::string(k.reason) == "Permission denied" && ::geteuid() == 0) continue;  // root reads anything
        ::unlink(path.c_str());
        ::rmdir(path.c_str());
        // The removals just before this clear whatever the previous kind left, file, link, FIFO or
        // folder. The one that does not apply fails, and its result is ignored.
        k.make();
        for (const auto& command : commands) {
            std::string shown = std::string(k.kind) + ": relaymarkd " + ::testing::PrintToString(command);
            // (Before, a FIFO hung the read while the stop signals were blocked: only SIGKILL ended it.)
            std::vector<std::string> args = {"-s", "KILL", "10", RELAYMARKD_PATH};
            args.insert(args.end(), command.begin(), command.end());
            // timeout sends SIGKILL after 10 seconds, so a read that blocks fails the status check
            // instead of hanging the test.
            CProcessResult r = RunProcess("/usr/bin/timeout", args, Env(proxy.Url()));
            EXPECT_EQ(r.status, 1) << shown << r.out << r.err;
            EXPECT_EQ(r.out, "") << shown;
            // Only --set reports "write"; every other command, the empty one included, reports
            // "read". The size check keeps the empty command from being indexed.
            std::string verb = command.size() && command[0] == "--set" ? "write" : "read";
            EXPECT_EQ(r.err, "relaymarkd: cannot " + verb + " the settings file " + path + ": " + k.reason + "\n")
                << shown;
        }
        // This is counted once per kind, after all six commands have run.
        EXPECT_EQ(proxy.RequestCount(), 0u) << k.kind;
        ::chmod(path.c_str(), 0600);
    }
}

// "--set NAME" takes the value from standard input, so that a password never stands in the process list;
// on a terminal it asks for it and does not echo it.
TEST_F(RelaymarkdSettingsTest, SetReadsTheValueFromStandardInput) {
    // The trailing newline ends the line and is not part of the value.
    CProcessResult r = RunWithInput("pa55 w0rd\n", {"--set", "DynDNSPassword", "office"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Standard input here is a pipe, not a terminal, so no prompt is printed.
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(Run({"--get", "DynDNSPassword", "office"}).out, "pa55 w0rd\n");
    EXPECT_EQ(ReadFileBytes(iso.ConfigPath()).find("pa55"), std::string::npos);
    EXPECT_EQ(RunWithInput("2121", {"--set", "port"}).status, 0);  // no line end at all is a line too
    EXPECT_EQ(Run({"--get", "Port"}).out, "2121\n");

    const std::string before = ReadFileBytes(iso.ConfigPath());
    for (const auto& [input, name] : std::vector<std::pair<std::string, std::string>>{
             {"", "Password"}, {"abc\n", "Port"}, {"x\n", "NoSuchName"}, {"a\\0b\n", "User"}}) {
        CProcessResult bad = RunWithInput(input, {"--set", name});
        EXPECT_EQ(bad.status, 2) << name << bad.err;
        EXPECT_EQ(bad.err.rfind("relaymarkd: ", 0), 0u) << bad.err;
    }
    EXPECT_EQ(ReadFileBytes(iso.ConfigPath()), before);

    // On a terminal: a prompt, and the typed value is not echoed.
    const char* script =
        "import os, pty, sys\n"
        "pid, fd = pty.fork()\n"
        "if pid == 0:\n"
        "    os.execv(sys.argv[1], [sys.argv[1], '--set', 'EmailPassword'])\n"
        "out = b''\n"
        "while b'EmailPassword: ' not in out:\n"
        "    out += os.read(fd, 100)\n"
        "os.write(fd, b'typed s3cret\\n')\n"
        "while True:\n"
        "    try:\n"
        "        chunk = os.read(fd, 100)\n"
        "    except OSError:\n"
        "        break\n"
        "    if not chunk:\n"
        "        break\n"
        "    out += chunk\n"
        "status = os.waitpid(pid, 0)[1]\n"
        "sys.stdout.write(out.decode())\n"
        "sys.exit(os.waitstatus_to_exitcode(status))\n";
    // pty.fork gives the program a terminal as standard input. The script waits for the prompt,
    // types the value, and reads until end of file or the OSError raised once the child has closed
    // the terminal. It then passes on the child's exit code.
    CProcessResult tty = RunProcess("/usr/bin/python3", {"-c", script, RELAYMARKD_PATH}, Env());
    EXPECT_EQ(tty.status, 0) << tty.out << tty.err;
    // Only the prompt and a line end came back, so "typed s3cret" was never echoed.
    EXPECT_EQ(tty.out, "EmailPassword: \r\n");
    EXPECT_EQ(Run({"--get", "EmailPassword"}).out, "typed s3cret\n");
}

// Credentials written into a URL are shown by --get only, like passwords; a settings file kept elsewhere
// through a link is written there and stays linked.
TEST_F(RelaymarkdSettingsTest, ListMasksUrlCredentialsAndLinkedFileStaysLinked) {
    ASSERT_EQ(Run({"--set", "DynDNSServer=https://u2:p2@dyn.example.org"}).status, 0);
    // The leading "\n" makes this match a whole line. The user and password in the URL are masked,
    // while the host stays visible.
    EXPECT_NE(Run({"--list"}).out.find("\nDynDNSServer=https://********@dyn.example.org\n"), std::string::npos);
    EXPECT_EQ(Run({"--get", "DynDNSServer"}).out, "https://u2:p2@dyn.example.org\n");

    const std::string target = iso.Root() + "/relaymark.conf.kept";
    ASSERT_EQ(::rename(iso.ConfigPath().c_str(), target.c_str()), 0);
    // The real file moves elsewhere, and a symbolic link to it takes its place.
    ASSERT_EQ(::symlink(target.c_str(), iso.ConfigPath().c_str()), 0);
    ASSERT_EQ(Run({"--set", "Port=2121"}).status, 0);
    struct stat st {};
    // lstat looks at the link itself rather than at its target.
    ASSERT_EQ(::lstat(iso.ConfigPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The write went through the link: the target holds both the old value and the new one.
    EXPECT_EQ(ReadFileBytes(target), "[Settings]\nDynDNSServer=https://u2:p2@dyn.example.org\nPort=2121\n");
}

TEST_F(RelaymarkdSettingsTest, HelpAndVersion) {
    CProcessResult help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("relaymarkd --once [INSTANCE]"), std::string::npos);
    CProcessResult version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "relaymarkd 3.0.7.5\n");
}

TEST_F(RelaymarkdSettingsTest, HandEditedFileStillWorks) {
    ::mkdir((iso.Root() + "/config").c_str(), 0700);
    ::mkdir((iso.Root() + "/config/Tamberlyn Divevezaza Ltd").c_str(), 0700);
    // The file has a line before any section, a key in lower case with a value that is not a
    // number, a bare key with no '=', and a key in capitals.
    WriteFileBytes(iso.ConfigPath(), "junk\n[Settings]\nport=nonsense\nRefresh\nREFRESH=60\n");
    // A value that does not parse falls back to the default, 21.
    EXPECT_EQ(Run({"--get", "Port"}).out, "21\n");
    // The bare "Refresh" is skipped, and the lookup, ignoring case, finds REFRESH=60.
    EXPECT_EQ(Run({"--get", "refresh"}).out, "60\n");
    ASSERT_EQ(Run({"--set", "Port=2121"}).status, 0);
    // Only the matching line is rewritten, now in the table's spelling "Port". Every other line,
    // the junk included, is kept byte for byte and in place.
    EXPECT_EQ(ReadFileBytes(iso.ConfigPath()), "junk\n[Settings]\nPort=2121\nRefresh\nREFRESH=60\n");
}

}  // namespace
