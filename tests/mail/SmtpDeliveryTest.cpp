// End to end against a real SMTP server (aiosmtpd, which prints what it receives).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "fixtures/Ports.h"
#include "fixtures/Process.h"
#include "fixtures/SmtpServer.h"
#include "fixtures/TempDir.h"
#include "mail/SmtpClient.h"
#include "mail/SmtpMessage.h"

namespace {

const char kPython[] = "/usr/bin/python3";

// Each error the client reports is appended as "code text" and a newline, and 0 is returned for
// it; the assertions below print this string when they fail.
class CQuietClient : public CSmtpClient {
public:
    int OnError(int code, const std::string& text) override {
        errors += std::to_string(code) + " " + text + "\n";
        return 0;
    }
    std::string errors;
};

}  // namespace

TEST(SmtpDeliveryTest, RealServerReceivesTheComposedMessage) {
    // The test skips rather than fails where the Python interpreter cannot import aiosmtpd.
    if (RunProcess(kPython, {"-c", "import aiosmtpd"}).status != 0) GTEST_SKIP() << "aiosmtpd is not installed";
    uint16_t port = UnusedLoopbackPort();
    std::string address = "127.0.0.1:" + std::to_string(port);
    // The Debugging handler prints every message it receives. PYTHONUNBUFFERED makes that output
    // reach the child's pipe at once, so WaitForOutput can see it.
    CChildProcess server(kPython, {"-m", "aiosmtpd", "-n", "-l", address, "-c", "aiosmtpd.handlers.Debugging"},
                         {"PYTHONUNBUFFERED=1"});

    CTempDir dir;
    std::string blob;
    for (int i = 0; i < 3000; ++i) blob += static_cast<char>(i * 31);
    WriteFileBytes(dir.File("blob.bin"), blob);
    CSmtpMessage m;
    m.Subject = "Relaymark Email Notification";
    m.Sender = {"Relaymark", "rm@example.org"};
    m.Recipient = {"ops@example.org", "ops@example.org"};
    m.Parts.emplace_back("first line\r\n.a line that starts with a dot\r\nlast line", "text/plain", "iso-8859-1");
    m.Parts.emplace_back("<p>address 203.0.113.7</p>", "text/html", "iso-8859-1");
    m.Attachments.emplace_back(dir.File("blob.bin"));

    CQuietClient client;
    client.ReplyTimeout = 10;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    int connected = 0;
    // Connect is retried every 100 ms until it returns nonzero or the 15 s deadline passes. The
    // server process may not be listening yet.
    while (!(connected = client.Connect(address)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the server is still starting
    ASSERT_EQ(connected, 1) << client.errors;
    EXPECT_EQ(client.Extended, 1);
    EXPECT_EQ(client.SendMessage(m), 0) << client.errors;
    client.Disconnect();

    // The server's own output is read only after its end-of-message marker shows up, with a wait
    // of at most 10000.
    ASSERT_TRUE(server.WaitForOutput("END MESSAGE", 10000)) << server.Output();
    const std::string& out = server.Output();
    EXPECT_NE(out.find("Subject: Relaymark Email Notification"), std::string::npos) << out;
    EXPECT_NE(out.find("\n.a line that starts with a dot\n"), std::string::npos) << out;  // stuffed and unstuffed
    EXPECT_NE(out.find("<p>address 203.0.113.7</p>"), std::string::npos);
    EXPECT_NE(out.find("filename=\"blob.bin\""), std::string::npos);
    EXPECT_NE(out.find("AB8+XXyb"), std::string::npos);  // the start of the attachment's base64
    server.Signal(SIGTERM);
    server.Wait(5000);
}
