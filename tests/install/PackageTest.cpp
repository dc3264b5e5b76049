// cpack on this build tree into a throwaway folder: the .deb's control fields and file list as dpkg-deb
// reads them, what its files say once unpacked, and lintian's verdict.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/Process.h"
#include "fixtures/TempDir.h"

namespace {

// Fixed tool paths; when dpkg-deb is absent the whole suite is skipped, and when lintian is absent
// only its test is.
const char* const kDpkgDeb = "/usr/bin/dpkg-deb";
const char* const kLintian = "/usr/bin/lintian";

// Strips trailing newlines and spaces only, e.g. "amd64\n" becomes "amd64"; leading blanks, tabs
// and CRs are kept.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Splits on LF with getline: a final line without LF still counts, a trailing LF adds no empty
// line, and any CR stays at the end of its line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Builds and unpacks the package once for the suite; if a needed tool is missing, folder stays
// null and SetUp skips every test.
class PackageTest : public ::testing::Test {
protected:
    // Runs cpack into a fresh folder, works out the .deb's expected name and extracts it; cpack's
    // status is checked per test in SetUp, not here.
    static void SetUpTestSuite() {
        // Without dpkg-shlibdeps cpack still builds a package, but one with no Depends at all.
        if (!FileExists(kDpkgDeb) || !FileExists("/usr/bin/dpkg-shlibdeps") || !FileExists("/usr/bin/file")) return;
        folder = new CTempDir;
        cpack = new CProcessResult(
            RunProcess(CPACK_COMMAND, {"--config", BINARY_DIR "/CPackConfig.cmake", "-B", folder->Path()}));
        // The expected file name is package_version_architecture.deb, with the architecture as
        // dpkg reports it for this machine; SetUp asserts that the file exists.
        const std::string arch = Trimmed(RunProcess("/usr/bin/dpkg", {"--print-architecture"}).out);
        deb = folder->File("relaymark_" RELAYMARK_VERSION "_" + arch + ".deb");
        unpacked = folder->File("unpacked");
        // The unpack's status is not looked at; a failed unpack shows up as missing or empty files
        // in the tests that read them.
        RunProcess(kDpkgDeb, {"-x", deb, unpacked});
    }
    // The pointers are reset after freeing so the statics hold no dangling addresses; deb and
    // unpacked keep their strings.
    static void TearDownTestSuite() {
        delete cpack;
        delete folder;
        cpack = nullptr;
        folder = nullptr;
    }
    // Before each test: skip when the suite's setup bailed out, then stop if cpack failed or did
    // not leave the .deb under the expected name.
    void SetUp() override {
        if (!folder)
            GTEST_SKIP() << "dpkg-deb, dpkg-shlibdeps and file are needed to build and read the package "
                            "(Debian packages dpkg, dpkg-dev, file; scripts/test.sh installs them)";
        ASSERT_EQ(cpack->status, 0) << cpack->out << cpack->err;
        ASSERT_TRUE(FileExists(deb)) << deb << "\n" << cpack->out;
    }
    // Maps a package path such as "usr/bin/relaymarkd" into the extraction folder.
    static std::string Unpacked(const std::string& path) { return unpacked + "/" + path; }
    // Decompresses with gzip to standard output and returns that text; gzip's exit status is
    // ignored.
    static std::string Gunzipped(const std::string& path) {
        return RunProcess("/bin/gzip", {"-dc", Unpacked(path)}).out;
    }

    static CTempDir* folder;
    static CProcessResult* cpack;
    static std::string deb;
    static std::string unpacked;
};

CTempDir* PackageTest::folder = nullptr;
CProcessResult* PackageTest::cpack = nullptr;
std::string PackageTest::deb;
std::string PackageTest::unpacked;

// Reads every control field of the .deb and checks its identity, its run-time dependencies and the
// shape of its description.
TEST_F(PackageTest, ControlFieldsDescribeARunTimePackage) {
    // With no field names, dpkg-deb prints every control field as "Name: value", with continuation
    // lines that start with a space.
    CProcessResult info = RunProcess(kDpkgDeb, {"--field", deb});
    ASSERT_EQ(info.status, 0) << info.err;
    std::map<std::string, std::string> fields;
    std::string last;
    for (const std::string& line : Lines(info.out)) {
        // A continuation line is appended to the last field after a newline, e.g. "Description:
        // sum" followed by " body" gives fields["Description"] == "sum\n body".
        if (!line.empty() && line[0] == ' ') {
            fields[last] += "\n" + line;
        } else if (size_t colon = line.find(": "); colon != std::string::npos) {
            last = line.substr(0, colon);
            fields[last] = line.substr(colon + 2);
        }
    }
    EXPECT_EQ(fields["Package"], "relaymark");
    EXPECT_EQ(fields["Version"], RELAYMARK_VERSION);
    EXPECT_EQ(fields["Section"], "net");
    EXPECT_EQ(fields["Priority"], "optional");
    EXPECT_EQ(fields["Architecture"], Trimmed(RunProcess("/usr/bin/dpkg", {"--print-architecture"}).out));
    // A loose check of the "Name <address>" form.
    EXPECT_TRUE(Contains(fields["Maintainer"], " <") && Contains(fields["Maintainer"], "@")) << fields["Maintainer"];
    EXPECT_FALSE(fields["Installed-Size"].empty());

    // The libraries come from the binaries; nothing to build or test with is asked for.
    const std::string& depends = fields["Depends"];
    // Substring matches: any entry containing the library name, with a suffix or version attached,
    // satisfies it.
    for (const char* library : {"libc6", "libstdc++6", "libcurl4"}) EXPECT_TRUE(Contains(depends, library)) << depends;
    EXPECT_TRUE(!RELAYMARK_INSTALLS_GUI || Contains(depends, "libqt6widgets6")) << depends;
    // No build or test tool may appear in Depends or Recommends; "-dev" catches every development
    // package.
    for (const char* tool : {"-dev", "gtest", "pyftpdlib", "aiosmtpd", "cmake", "ninja", "g++", "clang", "python3"}) {
        EXPECT_FALSE(Contains(depends, tool)) << depends;
        EXPECT_FALSE(Contains(fields["Recommends"], tool)) << fields["Recommends"];
    }
    EXPECT_TRUE(Contains(fields["Recommends"], "ca-certificates")) << fields["Recommends"];
    EXPECT_TRUE(!RELAYMARK_INSTALLS_GUI || Contains(fields["Recommends"], "xdg-utils")) << fields["Recommends"];

    // A synopsis line, then a paragraph-structured long description.
    const std::vector<std::string> description = Lines(fields["Description"]);
    // At least five lines: the synopsis plus a body of several lines.
    ASSERT_GE(description.size(), 5u) << fields["Description"];
    EXPECT_LE(description[0].size(), 80u);
    // " ." on a line of its own is the control-file form of the blank line between paragraphs.
    EXPECT_TRUE(Contains(fields["Description"], "\n .\n")) << fields["Description"];
    for (const std::string& line : description) EXPECT_LE(line.size(), 80u) << line;
}

// Parses the package's file list and checks ownership, location and permissions of every entry,
// then the mode of each expected file.
TEST_F(PackageTest, FileListHoldsEverythingUnderUsrOwnedByRoot) {
    CProcessResult list = RunProcess(kDpkgDeb, {"--contents", deb});
    ASSERT_EQ(list.status, 0) << list.err;
    std::map<std::string, std::string> modes;  // path without the leading "." -> mode string
    // Each line is a tar-style listing read word by word: mode, owner/group, size, date, time,
    // path.
    for (const std::string& line : Lines(list.out)) {
        std::istringstream in(line);
        std::string mode, owner, size, date, time, path;
        in >> mode >> owner >> size >> date >> time >> path;
        EXPECT_EQ(owner, "root/root") << line;
        // Every path must start with "./"; erasing its first character turns
        // "./usr/bin/relaymarkd" into "/usr/bin/relaymarkd" and the root entry "./" into "/".
        ASSERT_EQ(path.rfind("./", 0), 0u) << line;
        path.erase(0, 1);
        EXPECT_TRUE(path == "/" || path.rfind("/usr/", 0) == 0) << line;
        EXPECT_FALSE(Contains(path, "/usr/local/") || Contains(path, "_CPack_Packages")) << line;
        // Directories must be exactly 0755; other entries are checked by mode only in the table
        // below.
        EXPECT_TRUE(mode[0] != 'd' || mode == "drwxr-xr-x") << line;
        modes[path] = mode;
    }
    struct CPackagedFile {
        const char* path;
        bool gui;
        const char* mode;
    };
    const char* const program = "-rwxr-xr-x";
    const char* const data = "-rw-r--r--";
    const CPackagedFile files[] = {
        {"/usr/bin/relaymarkd", false, program},
        {"/usr/bin/relaymark", true, program},
        {"/usr/share/relaymark/relaymark.htm", false, data},
        {"/usr/share/relaymark/RELAYMARK.BMP", true, data},
        {"/usr/share/relaymark/icons/application.png", true, data},
        {"/usr/share/relaymark/icons/offline.png", true, data},
        {"/usr/share/relaymark/icons/running.png", true, data},
        {"/usr/share/relaymark/icons/polling-error.png", true, data},
        {"/usr/share/relaymark/icons/loading.png", true, data},
        {"/usr/share/icons/hicolor/16x16/apps/relaymark.png", true, data},
        {"/usr/share/icons/hicolor/48x48/apps/relaymark.png", true, data},
        {"/usr/share/icons/hicolor/256x256/apps/relaymark.png", true, data},
        {"/usr/share/applications/relaymark.desktop", true, data},
        {"/usr/lib/systemd/user/relaymarkd.service", false, data},
        {"/usr/lib/systemd/user/relaymarkd@.service", false, data},
        {"/usr/share/man/man1/relaymarkd.1.gz", false, data},
        {"/usr/share/man/man1/relaymark.1.gz", true, data},
        {"/usr/share/doc/relaymark/copyright", false, data},
        {"/usr/share/doc/relaymark/changelog.gz", false, data},
    };
    for (const CPackagedFile& file : files) {
        if (file.gui && !RELAYMARK_INSTALLS_GUI) continue;
        // Stops at a missing file, before modes[] would insert an empty mode for it.
        ASSERT_TRUE(modes.count(file.path)) << file.path << " is missing from\n" << list.out;
        EXPECT_EQ(modes[file.path], file.mode) << file.path;
    }
}

// Reads the files that name paths or versions, decompressing the gzipped ones, and checks that
// they speak of /usr and of this version.
TEST_F(PackageTest, UnpackedFilesNameTheInstalledSystem) {
    struct CExpectedText {
        const char* path;
        bool gui;
        bool gzipped;
        std::vector<std::string> contains;
    };
    const CExpectedText texts[] = {
        {"usr/share/applications/relaymark.desktop",
         true,
         false,
         {"Exec=\"/usr/bin/relaymark\"\n", "Icon=relaymark\n"}},
        {"usr/lib/systemd/user/relaymarkd.service",
         false,
         false,
         {"ExecStart=\"/usr/bin/relaymarkd\"\n", "Documentation=file:///usr/share/relaymark/relaymark.htm\n"}},
        {"usr/lib/systemd/user/relaymarkd@.service", false, false, {"ExecStart=\"/usr/bin/relaymarkd\" -- %I\n"}},
        {"usr/share/doc/relaymark/changelog.gz", false, true, {"\n -- "}},
        {"usr/share/doc/relaymark/copyright", false, false, {"Upstream-Name: Relaymark\n", "Copyright: "}},
        {"usr/share/man/man1/relaymarkd.1.gz",
         false,
         true,
         {".TH RELAYMARKD 1 ", "Relaymark " RELAYMARK_VERSION, ".SH \"EXIT STATUS\"", ".SH SIGNALS", "relaymark.conf"}},
        {"usr/share/man/man1/relaymark.1.gz",
         true,
         true,
         {".TH RELAYMARK 1 ", "Relaymark " RELAYMARK_VERSION, "\\-\\-minimized", ".SH SIGNALS", "relaymark.conf"}},
    };
    for (const CExpectedText& text : texts) {
        if (text.gui && !RELAYMARK_INSTALLS_GUI) continue;
        // Gzipped files are read through gzip, the others as raw bytes from the extraction folder.
        const std::string bytes = text.gzipped ? Gunzipped(text.path) : ReadFileBytes(Unpacked(text.path));
        // An empty result catches a missing file or a failed decompression before the substring
        // checks run.
        EXPECT_FALSE(bytes.empty()) << text.path;
        for (const std::string& part : text.contains) EXPECT_TRUE(Contains(bytes, part)) << text.path << ": " << part;
    }
    // The newest entry of the changelog is this version.
    EXPECT_EQ(Gunzipped("usr/share/doc/relaymark/changelog.gz").rfind("relaymark (" RELAYMARK_VERSION ") ", 0), 0u);
}

// Runs the binaries straight from the extraction folder, so --help must name the guide below that
// folder rather than below /usr.
TEST_F(PackageTest, PackagedProgramsRunAndFindTheirGuide) {
    CProcessResult version = RunProcess(Unpacked("usr/bin/relaymarkd"), {"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "relaymarkd " RELAYMARK_VERSION "\n");
    if (!RELAYMARK_INSTALLS_GUI) return;
    CProcessResult help = RunProcess(Unpacked("usr/bin/relaymark"), {"--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_TRUE(Contains(help.out, "User guide: " + Unpacked("usr/share/relaymark/relaymark.htm") + "\n")) << help.out;
}

// No errors, and every warning is one packaging/lintian-accepted.md gives a reason for.
TEST_F(PackageTest, LintianFindsNoErrorAndOnlyAcceptedWarnings) {
    if (!FileExists(kLintian))
        GTEST_SKIP() << "lintian is not installed (Debian package lintian; scripts/test.sh installs it)";
    // With "--fail-on none" lintian exits 0 whatever it finds, so a nonzero status means lintian
    // itself could not run; findings are judged line by line below.
    CProcessResult lintian = RunProcess(kLintian, {"--fail-on", "none", deb});
    ASSERT_EQ(lintian.status, 0) << lintian.out << lintian.err;
    const std::string accepted = ReadFileBytes(RELAYMARK_SOURCE_DIR "/packaging/lintian-accepted.md");
    for (const std::string& line : Lines(lintian.out)) {
        // Any line beginning "E: " fails on its own line.
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
        // Levels other than "W: " are not checked.
        if (line.rfind("W: ", 0) != 0) continue;
        // "W: relaymark: tag-name [details]"
        std::istringstream in(line);
        std::string level, package, tag;
        in >> level >> package >> tag;
        // The tag must appear in backticks in the accepted list; a tag mentioned only in plain
        // prose does not count.
        EXPECT_TRUE(Contains(accepted, "`" + tag + "`")) << line << "\nis not in packaging/lintian-accepted.md";
    }
}

}  // namespace
