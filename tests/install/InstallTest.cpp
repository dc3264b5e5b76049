// cmake --install into a throwaway prefix: the programs, the data folder, the desktop entry, the icons
// and the service units land where they belong, name that prefix, and the installed programs run and
// find their user guide.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fixtures/Process.h"
#include "fixtures/TempDir.h"

namespace {

// One file the install must produce: its place below the prefix, whether it only comes with the
// desktop program, whether it must be executable, and text it must contain.
struct CInstalledFile {
    const char* path;  // below the prefix
    bool gui;          // only with the desktop program
    // Compared against the owner's execute bit (S_IXUSR) only, so group and other bits are not
    // checked.
    bool executable;
    std::vector<std::string> contains;  // "@PREFIX@" stands for the prefix
};

// Replaces every "@PREFIX@" marker (8 characters, hence the 8) with the prefix, e.g.
// "Exec=\"@PREFIX@/bin/relaymark\"" with prefix "/tmp/p" becomes "Exec=\"/tmp/p/bin/relaymark\"";
// each new search starts just past the inserted prefix, so a prefix that itself holds the marker
// is not replaced again.
std::string WithPrefix(std::string text, const std::string& prefix) {
    for (size_t at = text.find("@PREFIX@"); at != std::string::npos; at = text.find("@PREFIX@", at + prefix.size()))
        text.replace(at, 8, prefix);
    return text;
}

// The install runs once for the whole suite and every test reads the shared result, so each test
// begins by asserting that the install succeeded.
class InstallTest : public ::testing::Test {
protected:
    // The install's status is not checked here, so a failed install is reported, with cmake's
    // output, in each test rather than stopping the suite; the statics are heap objects because
    // they must outlive the individual tests.
    static void SetUpTestSuite() {
        prefix = new CTempDir;
        install = new CProcessResult(RunProcess(CMAKE_COMMAND, {"--install", BINARY_DIR, "--prefix", prefix->Path()}));
    }
    static void TearDownTestSuite() {
        // Freed in the reverse order of creation.
        delete install;
        delete prefix;
    }
    // Joins a path below the prefix, e.g. "bin/relaymarkd" becomes "<prefix>/bin/relaymarkd".
    static std::string At(const std::string& path) { return prefix->Path() + "/" + path; }

    static CTempDir* prefix;
    static CProcessResult* install;
};

CTempDir* InstallTest::prefix = nullptr;
CProcessResult* InstallTest::install = nullptr;

TEST_F(InstallTest, PutsEveryFileInItsPlace) {
    ASSERT_EQ(install->status, 0) << install->out << install->err;
    // The opening bytes of the PNG signature; each icon must contain them somewhere, since the
    // check below is a find and not a match at offset zero.
    const std::string png = "\x89PNG\r\n";
    const CInstalledFile files[] = {
        {"bin/relaymarkd", false, true, {}},
        {"bin/relaymark", true, true, {}},
        {"share/relaymark/relaymark.htm", false, false, {"<title>Relaymark Help</title>", "relaymarkd --once"}},
        {"share/relaymark/RELAYMARK.BMP", true, false, {"BM"}},
        {"share/relaymark/icons/application.png", true, false, {png}},
        {"share/relaymark/icons/offline.png", true, false, {png}},
        {"share/relaymark/icons/running.png", true, false, {png}},
        {"share/relaymark/icons/polling-error.png", true, false, {png}},
        {"share/relaymark/icons/loading.png", true, false, {png}},
        {"share/icons/hicolor/16x16/apps/relaymark.png", true, false, {png}},
        {"share/icons/hicolor/48x48/apps/relaymark.png", true, false, {png}},
        {"share/icons/hicolor/256x256/apps/relaymark.png", true, false, {png}},
        {"share/applications/relaymark.desktop",
         true,
         false,
         {"[Desktop Entry]\n", "Type=Application\n", "Exec=\"@PREFIX@/bin/relaymark\"\n", "Icon=relaymark\n"}},
        {"lib/systemd/user/relaymarkd.service",
         false,
         false,
         {"Type=simple\n", "ExecStart=\"@PREFIX@/bin/relaymarkd\"\n", "KillSignal=SIGTERM\n", "Restart=on-failure\n",
          "WantedBy=default.target\n"}},
        {"lib/systemd/user/relaymarkd@.service",
         false,
         false,
         {"Type=simple\n", "ExecStart=\"@PREFIX@/bin/relaymarkd\" -- %I\n", "KillSignal=SIGTERM\n",
          "Restart=on-failure\n"}},
    };
    for (const CInstalledFile& file : files) {
        // Desktop-only entries are skipped when the build does not install the desktop program.
        if (file.gui && !RELAYMARK_INSTALLS_GUI) continue;
        const std::string path = At(file.path);
        struct stat info {};
        // Stops the test at the first missing file, because a failed stat leaves info zeroed and
        // the remaining checks would mean nothing.
        ASSERT_EQ(stat(path.c_str(), &info), 0) << file.path;
        EXPECT_EQ((info.st_mode & S_IXUSR) != 0, file.executable) << file.path;
        const std::string bytes = ReadFileBytes(path);
        for (const std::string& text : file.contains)
            EXPECT_NE(bytes.find(WithPrefix(text, prefix->Path())), std::string::npos) << file.path << ": " << text;
    }
}

// The installed daemon must print exactly its name and version, and the installed desktop
// program's --help must name the guide at its path in this prefix.
TEST_F(InstallTest, InstalledProgramsRunAndFindTheirGuide) {
    ASSERT_EQ(install->status, 0) << install->err;
    CProcessResult version = RunProcess(At("bin/relaymarkd"), {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "relaymarkd " RELAYMARK_VERSION "\n");
    // Without the desktop program only the daemon is run.
    if (!RELAYMARK_INSTALLS_GUI) return;
    CProcessResult help = RunProcess(At("bin/relaymark"), {"--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("User guide: " + At("share/relaymark/relaymark.htm") + "\n"), std::string::npos)
        << help.out;
}

TEST_F(InstallTest, ServiceUnitsPassTheServiceManagersCheck) {
    ASSERT_EQ(install->status, 0) << install->err;
    // The tool is looked for only at this fixed path; anywhere else, the test is skipped.
    if (!FileExists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "no systemd-analyze on this machine";
    // The template unit is verified as it is, with no instance name filled in.
    for (const char* unit : {"relaymarkd.service", "relaymarkd@.service"}) {
        CProcessResult verify = RunProcess("/usr/bin/systemd-analyze", {"verify", At("lib/systemd/user/") + unit});
        EXPECT_EQ(verify.status, 0) << unit << ": " << verify.err;
    }
}

}  // namespace
