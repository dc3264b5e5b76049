// The e-mail notification against a scripted SMTP server.
#include "publish/EmailPublisher.h"

#include <gtest/gtest.h>

#include <algorithm>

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
}

// Values that would fail only at the server, or would end up where they do not belong, are refused before
// connecting, with a line that names the setting.
TEST_F(EmailPublisherTest, SettingsThatCannotBeSentAreRefusedBeforeConnecting) {
    struct Case {
        const char* name;
        void (*change)(CSettingsRecord&);
        std::string cause;
    } cases[] = {
        {"no To", [](CSettingsRecord& s) { s.EmailTo = " "; }, "No To address is set"},
        {"empty element", [](CSettingsRecord& s) { s.EmailTo = "a@example.org,,b@example.org"; },
         "To address \"\" cannot be used: it is empty"},
        {"line end in To", [](CSettingsRecord& s) { s.EmailTo = "a@example.org\r\nRSET"; },
         "To address \"a@example.org\r\nRSET\" cannot be used: it holds a line end"},
        {"no Sender", [](CSettingsRecord& s) { s.EmailSender = ""; }, "No Sender address is set"},
        {"planted parameters", [](CSettingsRecord& s) { s.EmailSender = "a@example.org> SIZE=1"; },
         "Sender address \"a@example.org> SIZE=1\" cannot be used: it holds a blank"},
        {"line end in the user",
         [](CSettingsRecord& s) {
             s.EmailAnonymous = 0;
             s.EmailUser = "me\r\nDATA";
         },
         "The mail User holds a line end"},
        {"NUL in the password",
         [](CSettingsRecord& s) {
             s.EmailAnonymous = 0;
             s.EmailUser = "me";
             s.EmailPassword = std::string("pw\0x", 4);
         },
         "The mail Password holds a line end"},
        {"unknown security", [](CSettingsRecord& s) { s.EmailSecurity = "ssl"; },
         "EmailSecurity \"ssl\" is not one of auto, starttls, tls or none"},
    };
    for (const Case& c : cases) {
        CFakePublishContext context;
        context.settings = ctx.settings;
        c.change(context.settings);
        EXPECT_EQ(PublishEmail(context), 0) << c.name;
        EXPECT_EQ(context.lines,
                  (std::vector<std::string>{"Publishing IP Address via Email", "ERROR: " + c.cause,
                                            "ERR: Error publishing new address via Email - unknown error",
                                            "1 Retry...Trying again"}))
            << c.name;
        EXPECT_EQ(context.restartRuleCalls, 1) << c.name;
    }
    EXPECT_FALSE(server.Accepted());
}

TEST_F(EmailPublisherTest, EveryRecipientGetsItsRcptAndEachRefusalIsReported) {
    ctx.settings.EmailTo = "a@example.org; nobody@example.org , b@example.org";
    server.Send("220 mx\r\n")
        .Reply("250 mx\r\n")
        .Reply("250 sender ok\r\n")
        .Reply("250 ok\r\n")
        .Reply("550 5.1.1 no such user\r\n")
        .Reply("250 ok\r\n")
        .Reply("354 go\r\n")
        .ReadData()
        .Send("250 queued\r\n")
        .Reply("221 bye\r\n");
    EXPECT_EQ(PublishEmail(ctx), 1);
    EXPECT_EQ(ctx.lines,
              (std::vector<std::string>{"Publishing IP Address via Email",
                                        "WARNING: Recipient nobody@example.org refused: 550 5.1.1 no such user",
                                        "Publishing IP Address via Email - Done"}));
    std::string sent = server.Received();
    for (const char* rcpt : {"a@example.org", "nobody@example.org", "b@example.org"})
        EXPECT_NE(sent.find(std::string("RCPT TO: <") + rcpt + ">\r\n"), std::string::npos) << rcpt;
    EXPECT_NE(sent.find("To: \"a@example.org\" <a@example.org>,\r\n\t\"nobody@example.org\" "
                        "<nobody@example.org>,\r\n\t\"b@example.org\" <b@example.org>\r\n"),
              std::string::npos)
        << sent;
    EXPECT_NE(sent.find("\r\nMessage-ID: <"), std::string::npos);
    EXPECT_NE(sent.find("@example.org>\r\n"), std::string::npos);
}

TEST_F(EmailPublisherTest, ARefusedLoginEndsTheMessageWithItsCause) {
    ctx.settings.EmailAnonymous = 0;
    ctx.settings.EmailUser = "mailuser";
    ctx.settings.EmailPassword = "wrong";
    server.Send("220 mx\r\n")
        .Reply("250-mx\r\n250 AUTH LOGIN PLAIN\r\n")
        .Reply("334 VXNlcm5hbWU6\r\n")
        .Reply("334 UGFzc3dvcmQ6\r\n")
        .Reply("535 5.7.8 Authentication credentials invalid\r\n")
        .Reply("221 bye\r\n");
    EXPECT_EQ(PublishEmail(ctx), 0);
    EXPECT_EQ(ctx.lines, (std::vector<std::string>{"Publishing IP Address via Email",
                                                   "ERROR: Login refused: 535 5.7.8 Authentication credentials invalid",
                                                   "ERR: Error publishing new address via Email - unknown error",
                                                   "1 Retry...Trying again"}));
    std::string sent = server.Received();
    EXPECT_EQ(sent.find("MAIL FROM"), std::string::npos) << sent;
    EXPECT_EQ(std::count(ctx.lines.begin(), ctx.lines.end(), std::string("ERROR: ")), 0);
}

TEST_F(EmailPublisherTest, RecipientListsSplitAtCommasAndSemicolons) {
    struct Case {
        const char* text;
        std::vector<std::string> addresses;
    } cases[] = {
        {"me@example.org", {"me@example.org"}},
        {"a@example.org, b@example.org", {"a@example.org", "b@example.org"}},
        {" a@example.org ;b@example.org,c@example.org ", {"a@example.org", "b@example.org", "c@example.org"}},
        {"a@example.org,,b@example.org", {"a@example.org", "", "b@example.org"}},
        {"a@example.org;", {"a@example.org", ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitAddressList(c.text), c.addresses) << c.text;

    ctx.settings.EmailTo = "a@example.org, b@example.org";
    CSmtpMessage message;
    BuildNotification(ctx, message);
    EXPECT_EQ(message.Recipient.Address, "a@example.org");
    EXPECT_EQ(message.Recipient.Name, "a@example.org");
    ASSERT_EQ(message.Recipients.size(), 1u);
    EXPECT_EQ(message.Recipients[0].Address, "b@example.org");
    EXPECT_EQ(message.MessageId.substr(message.MessageId.find('@')), "@example.org");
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
