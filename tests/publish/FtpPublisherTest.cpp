/*
 * Runs PublishFtp against a local FTP server fixture and checks the name and port helpers on their
 * own. Each fixture test gets settings from SetUp that point at the server's login, passive mode,
 * plain FTP and a www folder, with the template written into the context's work folder. Publish
 * clears the recorded lines and tray states, runs the publisher once and returns the progress
 * lines. The tests then check those lines, the files on the server's disk, the tray states and the
 * restart-rule counts. Tests that loop over cases share one fixture, so each case removes or
 * restores what the one before left behind.
 */
#include "fixtures/Ports.h"
#include "publish/FtpPublisher.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "FakePublishContext.h"
#include "fixtures/FtpServer.h"
#include "platform/Internet.h"
#include "publish/Template.h"

namespace {

using Lines = std::vector<std::string>;

// The template holds the <address> and <time> placeholders, so a correct upload depends on both
// the address and the pinned clock.
const std::string kPage = "<html><head><title>Home</title></head><body>Reach us at <address> (<time>)</body></html>";

// Fills the template with the fake context's default address and the date and time strings for the
// pinned moment, giving the exact bytes an upload must leave on the server.
std::string RenderedPage() { return RenderTemplate(kPage, "203.0.113.7", "06/12/2026", "15:00:06"); }

// The cases expect the remote name to be the part after the last slash of either kind, and the
// temporary name to swap the last extension for ".tmp". For example, "archive.tar.htm" loses only
// ".htm", and ".htaccess" counts as all extension, giving ".tmp". Where that result would equal
// the remote name, in any letter case, ".upload" is added instead.
TEST(FtpNamesTest, RemoteAndTemporaryNames) {
    const struct {
        const char* templatePath;
        const char* remote;
        const char* temporary;
    } cases[] = {
        {"D:\\site\\index.htm", "index.htm", "index.tmp"},
        {"/home/me/my.site/status", "status", "status.tmp"},
        {"D:\\my.site/mixed\\page.html", "page.html", "page.tmp"},
        {"index.htm", "index.htm", "index.tmp"},
        {"archive.tar.htm", "archive.tar.htm", "archive.tar.tmp"},
        {".htaccess", ".htaccess", ".tmp"},
        {"site/page.tmp", "page.tmp", "page.tmp.upload"},  // would otherwise be its own temporary name
        {"site/PAGE.TMP", "PAGE.TMP", "PAGE.TMP.upload"},  // the same on a case-blind server
        {"site/.tmp", ".tmp", ".tmp.upload"},
    };
    for (const auto& c : cases) {
        // Labels any failure with the template path, since one test body covers every row.
        SCOPED_TRACE(c.templatePath);
        EXPECT_EQ(RemoteFileName(c.templatePath), c.remote);
        EXPECT_EQ(TemporaryFileName(c.remote), c.temporary);
    }
}

// The cases expect 21 to pass through for plain, auto and explicit FTP, but to become 0 (the
// scheme's own port) for implicit FTPS and SFTP. Any other number is kept as given, so 990 with
// explicit stays 990 and 2222 with SFTP stays 2222.
TEST(FtpNamesTest, PortTwentyOneMeansTheModesUsualPort) {
    const struct {
        int32_t port;
        FtpSecurity security;
        uint16_t connectTo;  // 0: the scheme's own
    } cases[] = {
        {21, FtpSecurity::None, 21},     {21, FtpSecurity::Auto, 21},       {21, FtpSecurity::Explicit, 21},
        {21, FtpSecurity::Implicit, 0},  {21, FtpSecurity::Sftp, 0},        {2121, FtpSecurity::Implicit, 2121},
        {2222, FtpSecurity::Sftp, 2222}, {990, FtpSecurity::Explicit, 990},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FtpServerPort(c.port, c.security), c.connectTo) << c.port << " " << static_cast<int>(c.security);
}

class FtpPublisherTest : public ::testing::Test {
protected:
    // Every case starts from a working setup: loopback host, the fixture's credentials and port,
    // passive mode, plain FTP and an upload folder that exists on the server, so each test changes
    // only what it checks.
    void SetUp() override {
        // The session belongs to the fixture; the connection-failure test sets this to null for
        // one case and back again for the others.
        ctx.session = &session;
        ctx.settings.FTPSite = "127.0.0.1";
        ctx.settings.User = server.User();
        ctx.settings.Password = server.Password();
        ctx.settings.Port = server.Port();
        ctx.settings.PASV = 1;
        ctx.settings.FTPSecurity = "none";
        ctx.settings.Upload = "www";
        ctx.settings.Template = ctx.iso.WorkDir() + "/index.htm";
        WriteFileBytes(ctx.settings.Template, kPage);
        std::filesystem::create_directory(server.File("www"));
    }

    // Lines after "Setting transfer directory to ..." and before the closing pair.
    Lines Publish(int expectedResult = 1) {
        // Clearing first ties the returned lines and the tray states checked afterwards to this
        // one call; restartRuleCalls is not cleared here, so looping tests reset it themselves.
        ctx.lines.clear();
        ctx.trayStates.clear();
        EXPECT_EQ(PublishFtp(ctx), expectedResult);
        return ctx.lines;
    }

    CFakePublishContext ctx;
    // Pinned for the fixture's whole life, so the time the publisher writes into the page matches
    // RenderedPage.
    CPinnedClock clock{kPinnedMoment};
    CFtpServer server;
    CInternetSession session{"Relaymark"};
};

TEST_F(FtpPublisherTest, UploadsThePageUnderItsNameInPassiveAndActiveMode) {
    // Both modes run on one fixture, so each round plants an old page and a leftover temporary
    // file again before publishing.
    for (int pasv : {1, 0}) {
        SCOPED_TRACE(pasv ? "passive" : "active");
        ctx.settings.PASV = pasv;
        WriteFileBytes(server.File("www/index.htm"), "yesterday's page");
        WriteFileBytes(server.File("www/index.tmp"), "a stale half upload");

        EXPECT_EQ(Publish(), (Lines{"Publishing IP Address via FTP", "Connecting to 127.0.0.1",
                                    "Setting transfer directory to www/", "Updating Template...",
                                    "Updating Template...done", "Uploading Template File",
                                    "Closing FTP Connection to 127.0.0.1", "Publishing IP Address via FTP - Done"}));
        // The old page is replaced, the leftover temporary file is gone, and nothing lands in the
        // login folder; a success sets no tray state and does not consult the restart rule.
        EXPECT_EQ(ReadFileBytes(server.File("www/index.htm")), RenderedPage());
        EXPECT_FALSE(FileExists(server.File("www/index.tmp")));
        EXPECT_FALSE(FileExists(server.File("index.htm")));
        EXPECT_TRUE(ctx.trayStates.empty());
        EXPECT_EQ(ctx.restartRuleCalls, 0);
    }
}

// The cases expect "www" to be used as "www/" and written back to the store in that form. An empty
// value means no directory change: the "Setting transfer directory" line is missing, so 7 lines
// come back instead of 8, and the empty value stays stored as it was.
TEST_F(FtpPublisherTest, UploadDirectoryGetsItsSlashWrittenBackAndEmptyMeansTheLoginFolder) {
    const struct {
        const char* stored;
        const char* used;  // empty: no change of directory at all
        const char* landsAt;
    } cases[] = {{"www", "www/", "www/index.htm"}, {"", "", "index.htm"}, {"www/", "www/", "www/index.htm"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // The store and the record are set together, because the test reads the store afterwards
        // to see whether the publisher wrote the slashed form back.
        ctx.store.WriteText("Upload", c.stored);
        ctx.settings.Upload = c.stored;
        // Removes the previous round's upload, so the content check below can only pass on this
        // round's page.
        std::filesystem::remove(server.File(c.landsAt));

        Lines lines = Publish();
        ASSERT_GE(lines.size(), 3u);
        if (*c.used)
            EXPECT_EQ(lines[2], std::string("Setting transfer directory to ") + c.used);
        else
            EXPECT_EQ(lines[2], "Updating Template...");
        EXPECT_EQ(lines.size(), *c.used ? 8u : 7u);
        // The "unset" default tells a missing key apart from a stored empty value.
        EXPECT_EQ(ctx.store.ReadText("Upload", "unset"), *c.used ? c.used : c.stored);
        EXPECT_EQ(ReadFileBytes(server.File(c.landsAt)), RenderedPage());
    }
}

// For page.tmp the temporary name is page.tmp.upload, so the stale file planted there must be gone
// and the page itself must hold the rendered text.
TEST_F(FtpPublisherTest, TemplateNamedTmpKeepsItsPage) {
    ctx.settings.Template = ctx.iso.WorkDir() + "/page.tmp";
    WriteFileBytes(ctx.settings.Template, kPage);
    WriteFileBytes(server.File("www/page.tmp.upload"), "a stale half upload");
    Publish();
    EXPECT_EQ(ReadFileBytes(server.File("www/page.tmp")), RenderedPage());
    EXPECT_FALSE(FileExists(server.File("www/page.tmp.upload")));
    EXPECT_TRUE(ctx.trayStates.empty());
}

TEST_F(FtpPublisherTest, BackslashPathUploadsUnderTheLastName) {
    // On this system the backslashes are part of one file name, as in a path carried over from Windows.
    ctx.settings.Template = "D:\\my.site\\status";
    WriteFileBytes(ctx.settings.Template, kPage);
    Publish();
    EXPECT_EQ(ReadFileBytes(server.File("www/status")), RenderedPage());
    // No "status.tmp" remains, so the temporary name was also built from the last name alone.
    EXPECT_FALSE(FileExists(server.File("www/status.tmp")));
}

// With Reboot on, one failure makes the restart rule report retry 1 and leaves a budget of 2, one
// less than the untouched 3 seen when Reboot is off.
TEST_F(FtpPublisherTest, WrongPasswordFailsThePublisherAndAppliesTheRestartRule) {
    ctx.settings.Password = "not-the-password";
    ctx.settings.Reboot = 1;
    Lines lines = Publish(0);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Publishing IP Address via FTP");
    EXPECT_EQ(lines[1], "Connecting to 127.0.0.1");
    const std::string prefix = "ERR: Error publishing new address via FTP - ";
    // The failure line must start with the prefix and carry some cause after it.
    EXPECT_EQ(lines[2].compare(0, prefix.size(), prefix), 0) << lines[2];
    EXPECT_GT(lines[2].size(), prefix.size());
    EXPECT_EQ(lines[3], "1 Retry...Trying again");
    EXPECT_EQ(ctx.trayStates, std::vector<TrayState>{TrayPollingError});
    EXPECT_EQ(ctx.restartRuleCalls, 1);
    EXPECT_EQ(ctx.restart.Budget(), 2);
    // The wrong password must not appear in any progress line.
    for (const std::string& line : lines) EXPECT_EQ(line.find("not-the-password"), std::string::npos) << line;
    EXPECT_FALSE(FileExists(server.File("www/index.htm")));
}

// Each case expects the fixed prefix followed by its own text, or just the prefix when the client
// library supplies the text. Either way the line must be longer than the 44-character prefix.
TEST_F(FtpPublisherTest, ConnectionFailuresFailThePublisher) {
    const struct {
        const char* name;
        bool withSession;
        int port;
        const char* error;  // empty: the client's own text
    } cases[] = {
        {"no internet session", false, server.Port(), "No internet session available"},
        {"nobody listening", true, UnusedLoopbackPort(), ""},
        {"port beyond 16 bits", true, 65536 + server.Port(), "Invalid port number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctx.session = c.withSession ? &session : nullptr;
        ctx.settings.Port = c.port;
        // The count builds up over the fixture's life, so it is reset for each case.
        ctx.restartRuleCalls = 0;
        Lines lines = Publish(0);
        ASSERT_EQ(lines.size(), 3u);
        const std::string prefix = std::string("ERR: Error publishing new address via FTP - ") + c.error;
        EXPECT_EQ(lines[2].compare(0, prefix.size(), prefix), 0) << lines[2];
        // 44 is the length of the prefix alone, so this requires some cause text after it.
        EXPECT_GT(lines[2].size(), 44u);
        EXPECT_EQ(ctx.trayStates, std::vector<TrayState>{TrayPollingError});
        EXPECT_EQ(ctx.restartRuleCalls, 1);  // "Reboot" is off: no retry line, the budget untouched
        EXPECT_EQ(ctx.restart.Budget(), 3);
    }
}

// A failed page step is reported, the connection is closed as usual, and the publisher fails without a
// "Done", so that the page is due again; the restart budget is not touched.
TEST_F(FtpPublisherTest, PageStepFailuresAreReportedAndFailThePublisher) {
    // Each expected line list is built as opening + the case's middle + closing. There is no final
    // "Done" line, so the page stays due.
    const Lines opening = {"Publishing IP Address via FTP", "Connecting to 127.0.0.1"};
    const Lines closing = {"Closing FTP Connection to 127.0.0.1"};
    const Lines rendered = {"Setting transfer directory to www/", "Updating Template...", "Updating Template...done",
                            "Uploading Template File"};
    const struct {
        const char* name;
        std::string upload;
        std::string blocker;  // a folder on the server in the way of the upload
        bool removeTemplate;
        Lines middle;  // "ERR: " alone stands for a server or client text
    } cases[] = {
        {"missing remote directory", "nosuch", "", false, {"Setting transfer directory to nosuch/", "ERR: "}},
        {"missing template",
         "www",
         "",
         true,
         {"Setting transfer directory to www/", "Updating Template...",
          "ERR: Failed to open template file " + ctx.settings.Template}},
        {"temporary name taken by a folder", "www", "www/index.tmp", false,
         [&] {
             Lines l = rendered;
             l.push_back("ERR: ");
             return l;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctx.settings.Upload = c.upload;
        // A file inside makes the blocker a folder that is not empty.
        if (!c.blocker.empty()) std::filesystem::create_directories(server.File(c.blocker + "/keep"));
        if (c.removeTemplate) std::filesystem::remove(ctx.settings.Template);

        Lines lines = Publish(0);
        Lines expected = opening;
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        expected.insert(expected.end(), closing.begin(), closing.end());
        // The sizes must match before the lines are compared by index.
        ASSERT_EQ(lines.size(), expected.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            // The "ERR: " placeholder stands for server or client wording, so only the prefix and
            // a non-empty rest are checked.
            if (expected[i] == "ERR: ") {
                EXPECT_EQ(lines[i].compare(0, 5, "ERR: "), 0) << lines[i];
                EXPECT_GT(lines[i].size(), 5u) << lines[i];
            } else {
                EXPECT_EQ(lines[i], expected[i]);
            }
        }
        EXPECT_EQ(ctx.trayStates, std::vector<TrayState>{TrayPollingError});
        // A page-step failure fails the publisher without consulting the restart rule, unlike a
        // connection failure.
        EXPECT_EQ(ctx.restartRuleCalls, 0);
        EXPECT_FALSE(std::filesystem::is_regular_file(server.File("www/index.htm")));

        // The cases share one fixture, so the blocker and the template are put back before the
        // next case.
        if (!c.blocker.empty()) std::filesystem::remove_all(server.File(c.blocker));
        if (c.removeTemplate) WriteFileBytes(ctx.settings.Template, kPage);
    }
}

// A folder that happens to bear the page's name steps aside like an old page: nothing is lost.
TEST_F(FtpPublisherTest, FolderInThePagesPlaceIsKeptAside) {
    // The keep file makes index.htm a folder that is not empty; the publish must still succeed and
    // the folder must be found under index.htm.old with its content.
    std::filesystem::create_directories(server.File("www/index.htm/keep"));
    Publish();
    EXPECT_EQ(ReadFileBytes(server.File("www/index.htm")), RenderedPage());
    EXPECT_TRUE(std::filesystem::is_directory(server.File("www/index.htm.old/keep")));
}

}  // namespace
