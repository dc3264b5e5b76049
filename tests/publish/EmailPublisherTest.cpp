// The e-mail notification against a scripted SMTP server.
#include "publish/EmailPublisher.h"

#include <gtest/gtest.h>

#include "FakePublishContext.h"
#include "fixtures/SmtpServer.h"
#include "mail/Base64.h"
#include "mail/SmtpMessage.h"

namespace {

std::string Base64Of(const std::string& text) {
    std::string out(CBase64::EncodedSize(text.size()), '\0');
    out.resize(CBase64::EncodeTo(text.data(), text.size(), out.data()));
    return out;
}

class EmailPublisherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx.settings.EmailServer = server.Address();
        ctx.settings.EmailSender = "relaymark@example.org";
        ctx.settings.EmailFriendly = "Home Box";
        ctx.settings.EmailTo = "ops@example.org";
        ctx.settings.Reboot = 1;
    }
    // Greeting, EHLO, optional login, MAIL, RCPT, DATA, QUIT.
    void ScriptDelivery(bool login) {
        server.Send("220 mail.example.org ESMTP\r\n").Reply("250-mail.example.org\r\n250 AUTH LOGIN\r\n");
        if (login) server.Reply("334 VXNlcm5hbWU6\r\n").Reply("334 UGFzc3dvcmQ6\r\n").Reply("235 ok\r\n");
        server.Reply("250 sender ok\r\n")
            .Reply("250 rcpt ok\r\n")
            .Reply("354 go\r\n")
            .ReadData()
            .Send("250 queued\r\n");
        server.Reply("221 bye\r\n");
    }

    CPinnedClock clock{kPinnedMoment};
    CSmtpServer server;
    CFakePublishContext ctx;
};

TEST_F(EmailPublisherTest, SendsTheNotificationAnonymously) {
    ctx.settings.EmailUser = "someone";  // ignored while anonymous
    ctx.settings.EmailPassword = "unused";
    ScriptDelivery(false);
    EXPECT_EQ(PublishEmail(ctx), 1);
    EXPECT_EQ(ctx.lines,
              (std::vector<std::string>{"Publishing IP Address via Email", "Publishing IP Address via Email - Done"}));
    std::string sent = server.Received();
    EXPECT_EQ(server.Error(), "");
    EXPECT_EQ(sent.find("AUTH"), std::string::npos);
    EXPECT_NE(sent.find("MAIL FROM: <relaymark@example.org>\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("RCPT TO: <ops@example.org>\r\n"), std::string::npos);
    EXPECT_NE(sent.find("Subject: Relaymark Email Notification\r\n"), std::string::npos);
    EXPECT_NE(sent.find("Content-Type: text/plain;\r\n\tcharset=\"iso-8859-1\""), std::string::npos) << sent;
    EXPECT_NE(sent.find("\r\n\r\nRelaymark notification of address change: 203.0.113.7"), std::string::npos) << sent;
    EXPECT_EQ(ctx.restartRuleCalls, 0);
}

TEST_F(EmailPublisherTest, VerboseTraceNeverShowsTheCredentials) {
    ctx.settings.EmailAnonymous = 0;
    ctx.settings.EmailUser = "mailuser";
    ctx.settings.EmailPassword = "Sup3r-Secret";
    ctx.settings.Debug = 1;
    ctx.settings.DebugLevel = 1;
    ScriptDelivery(true);
    EXPECT_EQ(PublishEmail(ctx), 1);
    std::string sent = server.Received();
    EXPECT_NE(sent.find(Base64Of("Sup3r-Secret")), std::string::npos);  // it did log in
    ASSERT_GE(ctx.lines.size(), 8u);
    EXPECT_EQ(ctx.lines[1], "PROGRESS: 220 mail.example.org ESMTP");
    EXPECT_EQ(ctx.lines[2].rfind("PROGRESS: EHLO ", 0), 0u) << ctx.lines[2];
    bool sawMasked = false;
    for (const std::string& line : ctx.lines) {
        EXPECT_EQ(line.find(Base64Of("Sup3r-Secret")), std::string::npos) << line;
        EXPECT_EQ(line.find(Base64Of("mailuser")), std::string::npos) << line;
        EXPECT_EQ(line.find("Sup3r-Secret"), std::string::npos) << line;
        sawMasked = sawMasked || line.find("PROGRESS: ********") == 0;
    }
    EXPECT_TRUE(sawMasked);
    EXPECT_EQ(ctx.lines.back(), "Publishing IP Address via Email - Done");
}

TEST_F(EmailPublisherTest, FailuresAndTheRestartRule) {
    ctx.settings.EmailServer = "no-such-host.invalid";
    ctx.restart.SetBudget(1);
    EXPECT_EQ(PublishEmail(ctx), 0);
    EXPECT_EQ(ctx.lines, (std::vector<std::string>{
                             "Publishing IP Address via Email", "ERROR: Failed Server Connect: Unknown Host",
                             "ERR: Error publishing new address via Email - unknown error", "3 Retry...Trying again"}));
    EXPECT_EQ(ctx.trayStates.back(), TrayPollingError);
    EXPECT_EQ(ctx.restart.Budget(), 0);
    EXPECT_EQ(PublishEmail(ctx), 0);
    EXPECT_EQ(ctx.restartRequests, 1);

    // An empty recipient: refused without a word from the session, then the usual failure.
    ctx.lines.clear();
    ctx.settings.EmailServer = server.Address();
    ctx.settings.EmailTo = "";
    ctx.settings.Reboot = 0;
    server.Send("220 hi\r\n").Reply("250 hello\r\n").Reply("221 bye\r\n");
    EXPECT_EQ(PublishEmail(ctx), 0);
    EXPECT_EQ(ctx.lines, (std::vector<std::string>{"Publishing IP Address via Email",
                                                   "ERR: Error publishing new address via Email - unknown error"}));
}

TEST_F(EmailPublisherTest, RecipientTextIsOneRecipient) {
    ctx.settings.EmailTo = "a@example.org, b@example.org";
    CSmtpMessage message;
    BuildNotification(ctx, message);
    EXPECT_EQ(message.Recipient.Address, "a@example.org, b@example.org");
    EXPECT_EQ(message.Recipient.Name, "a@example.org, b@example.org");
    EXPECT_TRUE(message.Recipients.empty());
    ASSERT_EQ(message.Parts.size(), 1u);
    EXPECT_EQ(message.Parts[0].Body, "Relaymark notification of address change: 203.0.113.7");
}

TEST_F(EmailPublisherTest, BodyNamesTheIPv6AddressWhileIPv6IsOn) {
    const struct {
        int ipv6;
        std::string address6;
        std::string body;
    } cases[] = {
        {0, "2001:db8::7", "Relaymark notification of address change: 203.0.113.7"},
        {1, "2001:db8::7", "Relaymark notification of address change: 203.0.113.7\r\nIPv6 address: 2001:db8::7"},
        {1, "", "Relaymark notification of address change: 203.0.113.7\r\nIPv6 address: unknown"},
    };
    for (const auto& c : cases) {
        ctx.settings.IPv6 = c.ipv6;
        ctx.address6 = c.address6;
        CSmtpMessage message;
        BuildNotification(ctx, message);
        ASSERT_EQ(message.Parts.size(), 1u);
        EXPECT_EQ(message.Parts[0].Body, c.body);
    }
}

}  // namespace
