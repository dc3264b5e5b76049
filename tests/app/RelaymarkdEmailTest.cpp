// relaymarkd --once with only e-mail enabled, against a real SMTP server (aiosmtpd).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "fixtures/HttpServer.h"
#include "fixtures/Ports.h"
#include "fixtures/Process.h"
#include "fixtures/SmtpServer.h"
#include "fixtures/TempDir.h"
#include "settings/Settings.h"

namespace {

const char kPython[] = "/usr/bin/python3";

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
    CProcessResult Once() {
        return RunProcess(RELAYMARKD_PATH, {"--once"}, {"XDG_CONFIG_HOME=" + iso.Root() + "/config"});
    }

    CIsolatedSettings iso;
    CSettingsStore store{"Settings"};
    CHttpServer web;
};

TEST_F(RelaymarkdEmailTest, DeliversTheNotification) {
    ASSERT_EQ(RunProcess(kPython, {"-c", "import aiosmtpd"}).status, 0) << "aiosmtpd is missing";
    uint16_t port = UnusedLoopbackPort();
    std::string address = "127.0.0.1:" + std::to_string(port);
    CChildProcess server(kPython, {"-m", "aiosmtpd", "-n", "-l", address, "-c", "aiosmtpd.handlers.Debugging"},
                         {"PYTHONUNBUFFERED=1"});
    store.WriteText("EmailServer", address);
    // The server takes a moment to listen.
    CProcessResult r;
    for (int i = 0; i < 50; ++i) {
        r = Once();
        if (r.status == 0) break;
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
    server.Signal(SIGTERM);
    server.Wait(5000);
}

TEST_F(RelaymarkdEmailTest, UnknownServer) {
    store.WriteText("EmailServer", "no-such-host.invalid");
    CProcessResult r = Once();
    EXPECT_EQ(r.status, 1);
    size_t error = r.out.find("] ERROR: Failed Server Connect: Unknown Host\n");
    size_t err = r.out.find("] ERR: Error publishing new address via Email - unknown error\n");
    ASSERT_NE(error, std::string::npos) << r.out;
    ASSERT_NE(err, std::string::npos) << r.out;
    EXPECT_LT(error, err);
    EXPECT_EQ(store.ReadInt("NewAddress", -1), 1);
}

}  // namespace
