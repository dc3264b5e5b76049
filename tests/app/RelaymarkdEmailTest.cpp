// relaymarkd --once with only e-mail enabled, against a real SMTP server (aiosmtpd).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "fixtures/Certificates.h"
#include "fixtures/HttpServer.h"
#include "fixtures/Ports.h"
#include "fixtures/Process.h"
#include "fixtures/SmtpServer.h"
#include "fixtures/TempDir.h"
#include "fixtures/TlsMailServers.h"
#include "settings/Settings.h"

namespace {

const char kPython[] = "/usr/bin/python3";

// Each test gets isolated settings, a settings store named "Settings", and a local HTTP server
// that plays the address check page.
class RelaymarkdEmailTest : public ::testing::Test {
protected:
    void SetUp() override {
        web.Route("/", CHttpReply::Text(200, "Current IP Address: 192.0.2.55"));
        store.WriteText("AddressCheckURL", web.Url() + "/");
        store.WriteText("ReleaseNotesURL", web.Url() + "/rmkrelnotes.xml");
        store.WriteInt("UploadEmail", 1);
        store.WriteText("EmailSender", "box@example.org");
        store.WriteText("EmailFriendly", "Home Box");
        store.WriteText("EmailTo", "me@example.org");
        store.WriteInt("Debug", 1);
        store.WriteInt("DebugLevel", 1);
    }
    // Runs a single pass with XDG_CONFIG_HOME pointing into the isolated root, so the product
    // reads what the store wrote.
    CProcessResult Once() {
        return RunProcess(RELAYMARKD_PATH, {"--once"}, {"XDG_CONFIG_HOME=" + iso.Root() + "/config"});
    }

    // Declared first, so it is constructed before store and destroyed after it.
    CIsolatedSettings iso;
    CSettingsStore store{"Settings"};
    CHttpServer web;
};

TEST_F(RelaymarkdEmailTest, DeliversTheNotification) {
    // Stops early with a clear message when Python cannot import aiosmtpd, rather than waiting on
    // a server that never starts.
    ASSERT_EQ(RunProcess(kPython, {"-c", "import aiosmtpd"}).status, 0) << "aiosmtpd is missing";
    uint16_t port = UnusedLoopbackPort();
    std::string address = "127.0.0.1:" + std::to_string(port);
    CChildProcess server(kPython, {"-m", "aiosmtpd", "-n", "-l", address, "-c", "aiosmtpd.handlers.Debugging"},
                         {"PYTHONUNBUFFERED=1"});
    store.WriteText("EmailServer", address);
    // The server takes a moment to listen.
    CProcessResult r;
    // Up to 50 tries, 200 ms apart, so about 10 s for the server to start listening.
    for (int i = 0; i < 50; ++i) {
        r = Once();
        if (r.status == 0) break;
        // Marks the address as new again, so the retry still has a change to mail.
        store.WriteInt("NewAddress", 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("] Publishing IP Address via Email - Done\n"), std::string::npos) << r.out;
    ASSERT_TRUE(server.WaitForOutput("END MESSAGE", 10000)) << server.Output();
    const std::string& mail = server.Output();
    const char* headers[] = {"From: \"Home Box\" <box@example.org>",
                             "To: \"me@example.org\" <me@example.org>",
                             "Subject: Relaymark Email Notification",
                             "Date: ",
                             "MIME-Version: 1.0",
                             "Content-Type: text/plain;"};
    // The headers must appear in this order. The comparison is strict and last starts at 0, so
    // even the first header may not sit at offset 0.
    size_t last = 0;
    for (const char* h : headers) {
        size_t at = mail.find(h);
        ASSERT_NE(at, std::string::npos) << h << "\n" << mail;
        EXPECT_GT(at, last) << h;
        last = at;
    }
    EXPECT_NE(mail.find("Relaymark notification of address change: 192.0.2.55"), std::string::npos) << mail;
    EXPECT_EQ(store.ReadInt("NewAddress", -1), 0);
    std::string log = ReadFileBytes("relaymark.log");
    EXPECT_NE(log.find("INFO: PROGRESS: MAIL FROM: <box@example.org>"), std::string::npos) << log;
    // Ends aiosmtpd and waits up to 5 s for it to exit.
    server.Signal(SIGTERM);
    server.Wait(5000);
}

// One pass of relaymarkd in each security mode against real servers: what it printed, what the server
// received, and over what.
TEST_F(RelaymarkdEmailTest, DeliversInEverySecurityModeAndRefusesWhatItCannotTrust) {
    // A null result is read as aiosmtpd being unavailable.
    CTlsMailServers* servers = CTlsMailServers::Get();
    ASSERT_NE(servers, nullptr) << "aiosmtpd is missing";
    struct Case {
        const char* security;
        const char* kind;
        bool login;
        const char* to;
        std::string seen;   // the server's line about the message; empty: none arrives
        std::string cause;  // a line printed before the summary
    } cases[] = {
        // First, while the file has no EmailSecurity at all: auto.
        {"", "plain-only-auth-plain", true, "me@example.org", "to=me@example.org tls=0 auth=relay", ""},
        {"starttls", "starttls-required", true, "me@example.org", "to=me@example.org tls=1 auth=relay", ""},
        {"TLS", "tls", true, "me@example.org", "to=me@example.org tls=1 auth=relay", ""},
        // aiosmtpd's own prompts: "User Name\0", "Password\0".
        {"auto", "plain", true, "me@example.org", "to=me@example.org tls=0 auth=relay", ""},
        {"auto", "starttls", true, "a@example.org, nobody@example.org; b@example.org",
         "to=a@example.org,b@example.org tls=1 auth=relay",
         "] WARNING: Recipient nobody@example.org refused: 550 5.1.1 <nobody@example.org>: Recipient address "
         "rejected\n"},
        {"none", "plain", false, "me@example.org", "to=me@example.org tls=0 auth=-", ""},
        {"auto", "starttls-untrusted", true, "me@example.org", "",
         "] ERROR: Certificate of 127.0.0.1 not accepted: unknown issuer\n"},
    };
    // The cases share one settings file and run in order. EmailSecurity is written only for a
    // non-empty security value, so only the first case sees it unset.
    for (const Case& c : cases) {
        std::string label = std::string(c.security) + " x " + c.kind;
        std::string sender = std::string("box-") + c.kind + "-" + (*c.security ? c.security : "unset") + "@example.org";
        store.WriteText("EmailServer", servers->Address(c.kind));
        store.WriteText("EmailSender", sender);
        store.WriteText("EmailTo", c.to);
        store.WriteText("CAFile", TestCertificates().caFile);
        if (*c.security) store.WriteText("EmailSecurity", c.security);
        store.WriteInt("EmailAnonymous", c.login ? 0 : 1);
        store.WriteText("EmailUser", CTlsMailServers::kUser);
        ASSERT_EQ(RunProcess(RELAYMARKD_PATH, {"--set", std::string("EmailPassword=") + CTlsMailServers::kPassword},
                             {"XDG_CONFIG_HOME=" + iso.Root() + "/config"})
                      .status,
                  0);
        // Flags the address as new on each pass, so every case tries to send.
        store.WriteInt("NewAddress", 1);
        CProcessResult r = Once();
        // Exit status 1 is expected exactly for the cases where no message should arrive.
        EXPECT_EQ(r.status, c.seen.empty() ? 1 : 0) << label << "\n" << r.out;
        size_t summary = r.out.find(c.seen.empty() ? "] ERR: Error publishing new address via Email - unknown error\n"
                                                   : "] Publishing IP Address via Email - Done\n");
        EXPECT_NE(summary, std::string::npos) << label << "\n" << r.out;
        if (!c.cause.empty()) {
            // If the cause line is missing, find returns npos, which is not less than summary, so
            // the check fails.
            EXPECT_LT(r.out.find(c.cause), summary) << label << "\n" << r.out;
        }
        EXPECT_EQ(r.out.find(CTlsMailServers::kPassword), std::string::npos) << label;
        EXPECT_EQ(r.out.find("ERROR: \n"), std::string::npos) << label;
        std::string seen = "from=" + sender + " " + c.seen;
        if (!c.seen.empty()) {
            EXPECT_NE(servers->Output(10000, seen).find(seen), std::string::npos) << label << "\n" << servers->Output();
        } else {
            // Waits 300 ms for a marker that never comes, then checks that nothing from this
            // case's sender was received.
            EXPECT_EQ(servers->Output(300, "\x01").find("from=" + sender), std::string::npos) << label;
        }
    }
    // The untrusted server must never have logged a line naming its kind, since the certificate
    // was refused before login.
    EXPECT_EQ(servers->Output().find("kind=starttls-untrusted"), std::string::npos);  // no login, no message
}

TEST_F(RelaymarkdEmailTest, UnknownServer) {
    // The .invalid top-level domain is reserved and never resolves.
    store.WriteText("EmailServer", "no-such-host.invalid");
    CProcessResult r = Once();
    EXPECT_EQ(r.status, 1);
    size_t error = r.out.find("] ERROR: Failed Server Connect: Unknown Host\n");
    size_t err = r.out.find("] ERR: Error publishing new address via Email - unknown error\n");
    ASSERT_NE(error, std::string::npos) << r.out;
    ASSERT_NE(err, std::string::npos) << r.out;
    // The connect error must be printed before the summary line.
    EXPECT_LT(error, err);
    EXPECT_EQ(store.ReadInt("NewAddress", -1), 1);
}

}  // namespace
