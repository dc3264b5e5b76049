// Every change delivered once to every method: relaymarkd --once run pass after pass against the DynDNS
// fixture, a real FTP server and a real SMTP server (aiosmtpd), with one of them down for a while, and
// relaymarkd --status telling each state.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fixtures/FtpServer.h"
#include "fixtures/HttpServer.h"
#include "fixtures/Ports.h"
#include "fixtures/Process.h"
#include "fixtures/TempDir.h"
#include "settings/Scrambler.h"
#include "settings/Settings.h"

namespace {

// The interpreter used to run the Python SMTP server and to check beforehand that its module
// imports.
const char kPython[] = "/usr/bin/python3";

// Each search restarts one character after the last match, so overlapping matches count: "aa"
// occurs twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Runs the daemon against a check page, a DynDNS fixture that insists on basic authentication, and
// a mail port on which nothing listens until StartMailServer; FTP stays off unless a test turns it
// on.
class RelaymarkdDeliveryTest : public ::testing::Test {
protected:
    // The settings are written before the daemon runs, and it reads them from the isolated
    // configuration folder; the DynDNS password is stored scrambled, as the daemon reads it.
    void SetUp() override {
        web.Route("/", CHttpReply::Text(200, "Current IP Address: 192.0.2.55"));
        dyndns.Route("/nic/update", CHttpReply::Text(200, "good 192.0.2.55"));
        dyndns.RequireBasicAuth("dynuser", "dyn secret");
        store.WriteText("AddressCheckURL", web.Url() + "/");
        store.WriteText("ReleaseNotesURL", web.Url() + "/rmkrelnotes.xml");
        store.WriteText("DynDNSServer", dyndns.Url());
        store.WriteText("DynDNSHost", "home.example.org");
        store.WriteText("DynDNSUser", "dynuser");
        store.WriteText("DynDNSPassword", ScramblePassword("dyn secret"));
        store.WriteText("EmailServer", "127.0.0.1:" + std::to_string(smtpPort));
        store.WriteText("EmailSender", "box@example.org");
        store.WriteText("EmailTo", "me@example.org");
        store.WriteInt("UploadDynDNS", 1);
        store.WriteInt("UploadEmail", 1);
    }
    CProcessResult Run(const std::vector<std::string>& args) {
        // Every run points XDG_CONFIG_HOME into the isolated root, so the daemon reads the same
        // settings that the store writes.
        return RunProcess(RELAYMARKD_PATH, args, {"XDG_CONFIG_HOME=" + iso.Root() + "/config"});
    }
    size_t Updates() const {
        size_t n = 0;
        // Only update requests that carried credentials count; each adds one through the bool's
        // conversion.
        for (const CHttpRequest& r : dyndns.Requests()) n += r.Path() == "/nic/update" && r.hasBasicAuth;
        return n;
    }
    // The unbuffered output lets WaitForOutput see the server's lines as they are printed.
    std::unique_ptr<CChildProcess> StartMailServer() {
        auto server = std::make_unique<CChildProcess>(
            kPython,
            std::vector<std::string>{"-m", "aiosmtpd", "-n", "-l", "127.0.0.1:" + std::to_string(smtpPort), "-c",
                                     "aiosmtpd.handlers.Debugging"},
            std::vector<std::string>{"PYTHONUNBUFFERED=1"});
        // Polls up to 100 times at 50 ms, about five seconds, and returns the server whether or
        // not the port ever accepted.
        for (int i = 0; i < 100 && !LoopbackAccepts(smtpPort); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return server;
    }

    CIsolatedSettings iso;
    CSettingsStore store{"Settings"};
    CHttpServer web, dyndns;
    uint16_t smtpPort = UnusedLoopbackPort();
};

TEST_F(RelaymarkdDeliveryTest, MailServerDownForThreePassesGetsOneUpdateAndTheMailLater) {
    ASSERT_EQ(RunProcess(kPython, {"-c", "import aiosmtpd"}).status, 0) << "aiosmtpd is missing";
    // Before any pass there is no address yet: the status exits 1 and its first line reports the
    // address unknown.
    CProcessResult status = Run({"--status"});
    EXPECT_EQ(status.status, 1);
    EXPECT_EQ(status.out.substr(0, status.out.find('\n')), "Current Web address: unknown");

    // Three passes with the mail port closed: each exits 1 and logs the mail failure, while the
    // update count stays at one, so only the first pass sends the DynDNS update and the later ones
    // retry only the mail.
    for (int pass = 0; pass < 3; ++pass) {
        CProcessResult r = Run({"--once"});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("] ERR: Error publishing new address via Email - unknown error\n"), std::string::npos);
        EXPECT_EQ(Updates(), 1u) << "pass " << pass;
        status = Run({"--status"});
        EXPECT_EQ(status.status, 1);
        EXPECT_NE(status.out.find("\nFTP: off\n"), std::string::npos) << status.out;
        EXPECT_NE(status.out.find("\nDynDNS: delivered 192.0.2.55 at "), std::string::npos) << status.out;
        EXPECT_NE(status.out.find("\nEmail: pending since "), std::string::npos) << status.out;
        EXPECT_NE(status.out.find("Failed Server Connect"), std::string::npos) << status.out;
    }
    // The new-address flag stays set while any method still owes the address.
    EXPECT_EQ(store.ReadInt("NewAddress", -1), 1);

    auto mail = StartMailServer();
    // With the mail server up, the pass delivers only the owed mail, sends no DynDNS update,
    // clears the flag and exits 0.
    CProcessResult r = Run({"--once"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Publishing IP Address via DynDNS"), std::string::npos) << r.out;
    ASSERT_TRUE(mail->WaitForOutput("END MESSAGE", 10000)) << mail->Output();
    EXPECT_EQ(Updates(), 1u);
    EXPECT_EQ(store.ReadInt("NewAddress", -1), 0);
    status = Run({"--status"});
    EXPECT_EQ(status.status, 0) << status.out;
    EXPECT_NE(status.out.find("\nEmail: delivered 192.0.2.55 at "), std::string::npos) << status.out;

    // Nothing new: nothing is sent again, and the settings file is left as it is.
    struct stat before {};
    // An unchanged inode shows that the pass did not replace the settings file.
    ASSERT_EQ(::stat(iso.ConfigPath().c_str(), &before), 0);
    EXPECT_EQ(Run({"--once"}).status, 0);
    struct stat after {};
    ASSERT_EQ(::stat(iso.ConfigPath().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Updates(), 1u);
    // Gives a late second message time to appear before the messages are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Occurrences(mail->Output(), "END MESSAGE"), 1u);

    // A fixed recipient is the user's word that a mail is expected; the DynDNS update is not sent again.
    store.WriteText("EmailTo", "other@example.org");
    EXPECT_EQ(Run({"--once"}).status, 0);
    // The changed recipient alone causes one more mail to that address.
    ASSERT_TRUE(mail->WaitForOutput("other@example.org", 10000)) << mail->Output();
    EXPECT_EQ(Updates(), 1u);
    // Stops the mail server and waits up to five seconds for it to exit.
    mail->Signal(SIGTERM);
    mail->Wait(5000);
}

// The FTP port points at an unused port, so the upload fails while DynDNS and the mail must still
// go out in the same pass.
TEST_F(RelaymarkdDeliveryTest, WebHostDownDoesNotHoldBackTheNameAndThePageFollows) {
    ASSERT_EQ(RunProcess(kPython, {"-c", "import aiosmtpd"}).status, 0) << "aiosmtpd is missing";
    auto mail = StartMailServer();
    CFtpServer ftp;
    WriteFileBytes("index.htm", "<html><body><address></body></html>");
    store.WriteText("FTPSite", "127.0.0.1");
    store.WriteInt("Port", UnusedLoopbackPort());
    store.WriteText("User", ftp.User());
    store.WriteText("Password", ScramblePassword(ftp.Password()));
    store.WriteInt("PASV", 1);
    store.WriteText("Template", iso.WorkDir() + "/index.htm");
    store.WriteInt("UploadFTP", 1);
    // Upload if Changed is set, so the later FTP retry must come from the owed delivery and not
    // from a new address.
    store.WriteInt("UploadIfChanged", 1);

    CProcessResult r = Run({"--once"});
    // One failed method makes the whole pass exit 1.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("] ERR: Error publishing new address via FTP - "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("] Publishing IP Address via DynDNS - Done\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("] Publishing IP Address via Email - Done\n"), std::string::npos) << r.out;
    EXPECT_EQ(Updates(), 1u);
    CProcessResult status = Run({"--status"});
    EXPECT_EQ(status.status, 1);
    EXPECT_NE(status.out.find("\nFTP: pending since "), std::string::npos) << status.out;

    // The web host is back: with "Upload if Changed" set the page still goes, and only the page.
    store.WriteInt("Port", ftp.Port());
    r = Run({"--once"});
    EXPECT_EQ(r.status, 0) << r.out;
    // The uploaded page has the address placeholder replaced by the checked address.
    EXPECT_EQ(ReadFileBytes(ftp.File("index.htm")), "<html><body>192.0.2.55</body></html>");
    EXPECT_EQ(Updates(), 1u);
    ASSERT_TRUE(mail->WaitForOutput("END MESSAGE", 10000));
    // The mail was sent once, by the first pass; the retry pass sends no second one.
    EXPECT_EQ(Occurrences(mail->Output(), "END MESSAGE"), 1u);
    status = Run({"--status"});
    EXPECT_EQ(status.status, 0) << status.out;
    EXPECT_NE(status.out.find("\nFTP: delivered 192.0.2.55 at "), std::string::npos) << status.out;
    // The test expects exit status 2 for this combination of options.
    EXPECT_EQ(Run({"--status", "--list"}).status, 2);
    mail->Signal(SIGTERM);
    mail->Wait(5000);
}

}  // namespace
