/*
 * Tests the SMTP client against a scripted local server by checking the exact lines it sends, the
 * hook calls it makes and the codes it returns. CRecordingClient turns every warning, error, reply
 * and progress hook call into text that can be compared. The helpers build a message and rebuild
 * its expected wire lines. Commands() folds each DATA block into one marker so that transcripts
 * stay short. The parameterised suite runs each conversation under both Auto and None, and the
 * SmtpSecurityTest cases set the security mode for each case themselves.
 */
#include "mail/SmtpClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "fixtures/Ports.h"
#include "fixtures/SmtpServer.h"
#include "mail/Base64.h"
#include "mail/SmtpMessage.h"
#include "platform/System.h"

namespace {

using Lines = std::vector<std::string>;

// Encodes the whole string as one block, so the expected login lines match what the client sends
// for the same input.
std::string B64(const std::string& s) {
    CBase64 codec;
    codec.EncodeBlock(s.data(), s.size());
    return codec.EncodedResult();
}

// What EHLO names this host by when it talks to a server on 127.0.0.1.
std::string Host() { return CSmtpClient::LocalHelloName("[127.0.0.1]"); }

// The security mode of the conversations of the running test: the plain conversation must be the same
// whether TLS is switched off or merely not offered.
SmtpSecurity g_security = SmtpSecurity::Auto;

// Records every hook call as one line of text.
class CRecordingClient : public CSmtpClient {
public:
    // Each wait for a reply is limited to 5 s. The security mode is read from g_security, which
    // the fixture must set before this constructor runs.
    CRecordingClient() {
        ReplyTimeout = 5;
        Security = g_security;
    }

    // Pops the first queued answer from warningResults and returns it, or returns 0 once the queue
    // is empty, so a test can script how the client treats each warning in turn.
    int OnWarning(int code, const std::string& text) override {
        events.push_back("warning " + std::to_string(code) + " " + text);
        int result = warningResults.empty() ? 0 : warningResults.front();
        if (!warningResults.empty()) warningResults.erase(warningResults.begin());
        return result;
    }
    int OnError(int code, const std::string& text) override {
        events.push_back("error " + std::to_string(code) + " " + text);
        return 0;
    }
    // The command text keeps its CR LF, and a null command marks the unprompted greeting. Text
    // over 200 characters can only be the message body sent after DATA, so it is shown as
    // "(message)" to keep transcripts comparable.
    void OnReply(const char* command, int code, const std::string& text) override {
        std::string shown = command ? command : "(none)";
        if (shown.size() > 200) shown = "(message)";
        replies.push_back(shown + "|" + std::to_string(code) + "|" + text);
    }
    // Keeps every (sent, total) pair and the last data pointer as a string. Returning 0 on call
    // number stopProgressAt asks the client to stop, and the default stopProgressAt of 0 never
    // matches because the list already holds one entry by then.
    int OnSendProgress(const char* data, size_t sent, size_t total) override {
        progress.emplace_back(sent, total);
        progressData = data;
        return stopProgressAt && progress.size() == stopProgressAt ? 0 : 1;
    }

    using CSmtpClient::Command;

    // One entry per OnWarning or OnError call, as "warning|error code text".
    Lines events;
    // One "command|code|text" entry per OnReply call, in the order the replies arrived.
    Lines replies;
    // Answers to return from OnWarning, used first in, first out.
    std::vector<int> warningResults;
    // Each progress report as (bytes sent so far, total bytes).
    std::vector<std::pair<size_t, size_t>> progress;
    // Data passed to the last progress call, used to check what the hook sees for masked secrets.
    std::string progressData;
    // Number of the progress call that returns 0; 0 means never.
    size_t stopProgressAt = 0;
};

// Builds a one-part plain text message. The sender and the single To address are parameters so the
// address checks can reuse it.
CSmtpMessage Message(const std::string& from = "s@example.org", const std::string& to = "r@example.org") {
    CSmtpMessage m;
    m.Subject = "Relaymark Email Notification";
    m.Sender = {"Relaymark", from};
    m.Recipient = {to, to};
    m.Parts.emplace_back("Relaymark notification of address change: 203.0.113.7", "text/plain", "iso-8859-1");
    return m;
}

// The lines a plain message puts on the wire after DATA.
Lines DataLines(CSmtpMessage m) {
    // Composes the message exactly as the client would and splits it on CR LF. Text after the last
    // CR LF is kept as a final line, even when it is empty.
    std::string text;
    m.Compose(text);
    Lines lines;
    size_t pos = 0;
    for (size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2)
        lines.push_back(text.substr(pos, end - pos));
    lines.push_back(text.substr(pos));
    return lines;
}

// Drops the DATA block's content lines so the command transcript can be compared.
Lines Commands(const Lines& all) {
    // Keeps every line up to and including DATA, replaces the body with "<data>" once the lone "."
    // arrives, and then carries on. A transcript with no "." after DATA ends without the marker.
    Lines out;
    bool inData = false;
    for (const std::string& line : all) {
        if (inData) {
            if (line == ".") {
                out.push_back("<data>");
                inData = false;
            }
            continue;
        }
        out.push_back(line);
        if (line == "DATA") inData = true;
    }
    return out;
}

// The fixture is parameterised by the security mode the conversations run under.
class SmtpClientTest : public testing::TestWithParam<SmtpSecurity> {
protected:
    // GetParam is static here, so a member initializer can call it.
    static SmtpSecurity Mode() {
        g_security = GetParam();
        return g_security;
    }
    // Members are built in declaration order, so this runs before client's constructor reads
    // g_security. Moving it below client would leave the client with the previous test's mode.
    SmtpSecurity mode = Mode();
    CSmtpServer server;
    CRecordingClient client;
};

}  // namespace

// A 251 answer to RCPT counts as accepted. With no credentials, the advertised AUTH LOGIN is never
// used.
TEST_P(SmtpClientTest, DeliversWithoutLogin) {
    server.Send("220 mx ready\r\n")
        .Reply("250-mx\r\n250-AUTH LOGIN\r\n250 HELP\r\n")
        .Reply("250 sender ok\r\n")
        .Reply("251 will forward\r\n")
        .Reply("354 go ahead\r\n")
        .ReadData()
        .Send("250 queued\r\n")
        .Reply("221 bye\r\n");
    CSmtpMessage m = Message();
    Lines expectedData = DataLines(m);
    // Connect returns 1 once the greeting and EHLO succeed, and Extended records that EHLO was
    // accepted.
    ASSERT_EQ(client.Connect(server.Address()), 1);
    EXPECT_EQ(client.Extended, 1);
    EXPECT_EQ(client.Connected, 1);
    // SendMessage returns 0 on success, and otherwise a reply code or -1.
    EXPECT_EQ(client.SendMessage(m), 0);
    client.Disconnect();
    EXPECT_EQ(client.Connected, 0);

    Lines sent = server.Lines();
    EXPECT_EQ(Commands(sent), (Lines{"EHLO " + Host(), "MAIL FROM: <s@example.org>", "RCPT TO: <r@example.org>", "DATA",
                                     "<data>", "QUIT"}));
    // Skips EHLO, MAIL FROM, RCPT TO and DATA at the front, and drops the "." terminator and QUIT
    // at the end, leaving only the composed message lines.
    Lines data(sent.begin() + 4, sent.end() - 2);
    EXPECT_EQ(data, expectedData);
    EXPECT_TRUE(client.events.empty());
    // A multi-line reply keeps its inner CR LF but not the last one. The body's reply is filed
    // under "(message)" because its command is the whole message.
    EXPECT_EQ(
        client.replies,
        (Lines{"(none)|220|220 mx ready", "EHLO " + Host() + "\r\n|250|250-mx\r\n250-AUTH LOGIN\r\n250 HELP",
               "MAIL FROM: <s@example.org>\r\n|250|250 sender ok", "RCPT TO: <r@example.org>\r\n|251|251 will forward",
               "DATA\r\n|354|354 go ahead", "(message)|250|250 queued", "QUIT\r\n|221|221 bye"}));
    EXPECT_EQ(server.Error(), "");
}

// Credentials are ignored once EHLO is refused: HELO has no extension list, so no AUTH is tried,
// and the 500 answer to EHLO raises no event.
TEST_P(SmtpClientTest, HeloOnlyServerGetsNoLogin) {
    client.UserName = "user";
    client.Password = "secret";
    server.Send("220 old\r\n").Reply("500 what?\r\n").Reply("250 hello\r\n").Reply("221 bye\r\n");
    EXPECT_EQ(client.Connect(server.Address()), 1);
    EXPECT_EQ(client.Extended, 0);
    client.Disconnect();
    EXPECT_EQ(server.Lines(), (Lines{"EHLO " + Host(), "HELO " + Host(), "QUIT"}));
    EXPECT_TRUE(client.events.empty());  // the EHLO refusal is not reported
}

TEST_P(SmtpClientTest, HeloFirstWhenEhloIsSwitchedOffAndNamesAreLookedUp) {
    client.UseEhlo = 0;
    server.Send("220 mx\r\n").Reply("250 hello\r\n").Reply("221 bye\r\n");
    // A host name with a port is resolved before connecting.
    EXPECT_EQ(client.Connect("localhost:" + std::to_string(server.Port())), 1);  // from the hosts file
    client.Disconnect();
    EXPECT_EQ(server.Lines(), (Lines{"HELO " + Host(), "QUIT"}));
}

// Only the second refusal is reported, with its own code, and the client closes without QUIT.
TEST_P(SmtpClientTest, BothGreetingsRefused) {
    server.Send("220 mx\r\n").Reply("500 no\r\n").Reply("501 nor that\r\n");
    EXPECT_EQ(client.Connect(server.Address()), 0);
    EXPECT_EQ(client.events, (Lines{"error 501 501 nor that"}));
    EXPECT_TRUE(server.ClientClosed(5000));
    EXPECT_EQ(server.Lines(), (Lines{"EHLO " + Host(), "HELO " + Host()}));  // no QUIT
}

// The two 334 prompts are answered in order, whatever text they carry, so unreadable or empty
// prompts still get the user name and then the password.
TEST_P(SmtpClientTest, LoginAnswersTwoPromptsWhateverTheirTextAndMasksTheAnswers) {
    struct Case {
        std::string userPrompt;
        std::string passwordPrompt;
    } cases[] = {
        {"VXNlcm5hbWU6", "UGFzc3dvcmQ6"},      // Username: / Password:
        {"dXNlcm5hbWU6", "cGFzc3dvcmQ6"},      // username: / password:
        {"VXNlciBOYW1lAA==", "UGFzc3dvcmQA"},  // "User Name\0" / "Password\0", the SASL mechanism's own
        {"", ""},                              // no text at all
        {"not base64!", "Q2hhbGxlbmdlOg=="},   // anything: the order decides
    };
    for (const Case& c : cases) {
        CSmtpServer srv;
        CRecordingClient cl;
        cl.UserName = "relay user";
        // A colon, a space and a byte above 127 check that the password goes out as the encoding
        // of its raw bytes.
        cl.Password = "pa:ss w\xF6rd";
        srv.Send("220 mx\r\n")
            .Reply("250-mx\r\n250 AUTH LOGIN\r\n")
            .Reply("334 " + c.userPrompt + "\r\n")
            .Reply("334 " + c.passwordPrompt + "\r\n")
            .Reply("235 welcome\r\n")
            .Reply("221 bye\r\n");
        EXPECT_EQ(cl.Connect(srv.Address()), 1);
        cl.Disconnect();
        EXPECT_EQ(srv.Lines(), (Lines{"EHLO " + Host(), "AUTH LOGIN", B64(cl.UserName), B64(cl.Password), "QUIT"}))
            << c.userPrompt;
        EXPECT_TRUE(cl.events.empty());
        // There are six replies: greeting, EHLO, AUTH LOGIN, the user name answer, the password
        // answer and QUIT. Entries 3 and 4 are filed under kMaskedAnswer instead of the encoded
        // secret.
        ASSERT_EQ(cl.replies.size(), 6u);
        EXPECT_EQ(cl.replies[3], std::string(CSmtpClient::kMaskedAnswer) + "|334|334 " + c.passwordPrompt);
        EXPECT_EQ(cl.replies[4], std::string(CSmtpClient::kMaskedAnswer) + "|235|235 welcome");
        for (const std::string& r : cl.replies) {
            EXPECT_EQ(r.find(B64(cl.UserName)), std::string::npos);
            EXPECT_EQ(r.find(B64(cl.Password)), std::string::npos);
        }
    }
}

// Checks that the masking also covers the progress hook when the encoded answer spans several
// progress steps.
TEST_P(SmtpClientTest, LongSecretIsMaskedInProgressToo) {
    client.UserName = "u";
    client.Password = std::string(2000, 'p');
    server.Send("220 mx\r\n")
        .Reply("250 mx\r\n")
        .Reply("334 VXNlcm5hbWU6\r\n")
        .Reply("334 UGFzc3dvcmQ6\r\n")
        .Reply("235 ok\r\n")
        .Reply("221 bye\r\n");
    EXPECT_EQ(client.Connect(server.Address()), 1);
    client.Disconnect();
    EXPECT_EQ(server.Lines()[3], B64(client.Password));
    // 2000 bytes encode to 4 × 667 = 2668 characters, plus CR LF gives 2670. In steps of 1024 that
    // is reported at 1024, 2048 and 2670: three progress calls.
    ASSERT_EQ(client.progress.size(), 3u);  // 2668 characters and CR LF
    EXPECT_EQ(client.progressData, CSmtpClient::kMaskedAnswer);
}

// A refused login is tried once, and ends the conversation: no MAIL FROM without the login the user set.
TEST_P(SmtpClientTest, FailedLoginsEndTheConversation) {
    struct Case {
        const char* name;
        Lines replies;  // to AUTH LOGIN and what follows
        Lines sent;     // after EHLO, up to QUIT
        Lines events;
    } cases[] = {
        {"535 once",
         {"334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "535 5.7.8 no"},
         {"AUTH LOGIN", "dQ==", "cA=="},
         {"error 535 Login refused: 535 5.7.8 no"}},
        {"535 after the user name",
         {"334 VXNlcm5hbWU6", "535 no"},
         {"AUTH LOGIN", "dQ=="},
         {"error 535 Login refused: 535 no"}},
        {"AUTH LOGIN refused", {"504 not here"}, {"AUTH LOGIN"}, {"error 504 Login refused: 504 not here"}},
        {"a third prompt",
         {"334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "334 Q2hhbGxlbmdlOg==", "501 cancelled"},
         {"AUTH LOGIN", "dQ==", "cA==", "*"},
         {"error 334 Login refused: unexpected prompt 334 Q2hhbGxlbmdlOg=="}},
    };
    for (const Case& c : cases) {
        CSmtpServer srv;
        CRecordingClient cl;
        cl.UserName = "u";
        cl.Password = "p";
        srv.Send("220 mx\r\n").Reply("250 mx\r\n");
        // These replies follow the EHLO reply, and "221 bye" closes each script.
        for (const std::string& r : c.replies) srv.Reply(r + "\r\n");
        srv.Reply("221 bye\r\n");
        // No Disconnect is called, yet the expected lines end with QUIT, so Connect itself says
        // QUIT after a refused login.
        EXPECT_EQ(cl.Connect(srv.Address()), 0) << c.name;
        Lines expected{"EHLO " + Host()};
        expected.insert(expected.end(), c.sent.begin(), c.sent.end());
        expected.push_back("QUIT");
        EXPECT_EQ(srv.Lines(), expected) << c.name;
        EXPECT_EQ(cl.events, c.events) << c.name;
    }
}

// LOGIN is chosen when both methods are offered. PLAIN is chosen when it is the only one, in
// either "AUTH PLAIN" or "AUTH=PLAIN" form. LOGIN is tried when no AUTH line is present. An offer
// of neither ends with error -4 and QUIT without any AUTH command.
TEST_P(SmtpClientTest, TheEhloAuthListChoosesTheLoginMethod) {
    // The PLAIN answer is NUL, user, NUL, password. The length 4 is needed because the literal
    // holds NUL bytes, which would end a C string early.
    const std::string plainToken = B64(std::string("\0u\0p", 4));
    struct Case {
        const char* ehlo;
        Lines script;  // replies after EHLO, up to the login's end
        Lines sent;    // after EHLO
        int connect;
        Lines events;
    } cases[] = {
        {"250-mx\r\n250 AUTH PLAIN LOGIN\r\n", {"334 ", "334 ", "235 ok"}, {"AUTH LOGIN", "dQ==", "cA=="}, 1, {}},
        {"250-mx\r\n250 AUTH PLAIN\r\n", {"334 ", "235 ok"}, {"AUTH PLAIN", plainToken}, 1, {}},
        {"250-mx\r\n250-AUTH=PLAIN\r\n250 SIZE 100\r\n", {"334 ", "235 ok"}, {"AUTH PLAIN", plainToken}, 1, {}},
        {"250-mx\r\n250 PIPELINING\r\n", {"334 ", "334 ", "235 ok"}, {"AUTH LOGIN", "dQ==", "cA=="}, 1, {}},
        {"250-mx\r\n250 AUTH PLAIN\r\n",
         {"334 ", "535 5.7.8 bad"},
         {"AUTH PLAIN", plainToken},
         0,
         {"error 535 Login refused: 535 5.7.8 bad"}},
        {"250-mx\r\n250 AUTH CRAM-MD5 XOAUTH2\r\n",
         {},
         {},
         0,
         {"error -4 The server offers no login method Relaymark can use (it offers CRAM-MD5 XOAUTH2; LOGIN or "
          "PLAIN is needed)"}},
    };
    for (const Case& c : cases) {
        CSmtpServer srv;
        CRecordingClient cl;
        cl.UserName = "u";
        cl.Password = "p";
        srv.Send("220 mx\r\n").Reply(c.ehlo);
        for (const std::string& r : c.script) srv.Reply(r + "\r\n");
        srv.Reply("221 bye\r\n");
        EXPECT_EQ(cl.Connect(srv.Address()), c.connect) << c.ehlo;
        cl.Disconnect();
        Lines expected{"EHLO " + Host()};
        expected.insert(expected.end(), c.sent.begin(), c.sent.end());
        expected.push_back("QUIT");
        EXPECT_EQ(srv.Lines(), expected) << c.ehlo;
        EXPECT_EQ(cl.events, c.events) << c.ehlo;
        // The PLAIN token, which carries the password, never appears in a logged reply.
        for (const std::string& r : cl.replies) EXPECT_EQ(r.find(plainToken), std::string::npos);
    }
}

// What the scripted server can show of STARTTLS without speaking TLS itself: when it is asked for, when
// it is not, and that nothing goes on in plain text once it was started.
TEST(SmtpSecurityTest, StartTlsAsTheSecurityModeAsks) {
    struct Case {
        const char* name;
        SmtpSecurity security;
        const char* ehlo;  // null: EHLO refused, HELO taken
        Lines script;      // replies after EHLO (or HELO)
        std::string then;  // sent a moment after the script; "close": the server closes instead
        int connect;
        Lines sent;  // after EHLO
        Lines events;
    } cases[] = {
        {"required, not offered",
         SmtpSecurity::StartTls,
         "250-mx\r\n250 AUTH LOGIN\r\n",
         {"221 bye"},
         "",
         0,
         {"QUIT"},
         {"error -3 The server does not offer STARTTLS, which EmailSecurity starttls requires"}},
        {"required, HELO only",
         SmtpSecurity::StartTls,
         nullptr,
         {"221 bye"},
         "",
         0,
         {"HELO", "QUIT"},
         {"error -3 The server does not offer STARTTLS, which EmailSecurity starttls requires"}},
        {"refused with 454",
         SmtpSecurity::Auto,
         "250-mx\r\n250 STARTTLS\r\n",
         {"454 4.7.0 TLS not available", "221 bye"},
         "",
         0,
         {"STARTTLS", "QUIT"},
         {"error 454 STARTTLS refused: 454 4.7.0 TLS not available"}},
        {"closed mid-handshake",
         SmtpSecurity::Auto,
         "250-mx\r\n250 STARTTLS\r\n",
         {"220 go ahead"},
         "close",
         0,
         {"STARTTLS"},
         {"error -3 TLS handshake with 127.0.0.1 failed: the server closed the connection"}},
        {"plain text after 220",
         SmtpSecurity::StartTls,
         "250-mx\r\n250 STARTTLS\r\n",
         {"220 go ahead"},
         "250 plain words where TLS belongs\r\n",
         0,
         {"STARTTLS"},
         {"error -3 TLS handshake with 127.0.0.1 failed: the server does not speak TLS here"}},
        {"none never asks",
         SmtpSecurity::None,
         "250-mx\r\n250 STARTTLS\r\n",
         {"334 ", "334 ", "235 ok", "221 bye"},
         "",
         1,
         {"AUTH LOGIN", "dQ==", "cA==", "QUIT"},
         {}},
    };
    for (const Case& c : cases) {
        CSmtpServer srv;
        CRecordingClient cl;
        cl.UserName = "u";
        cl.Password = "p";
        cl.Security = c.security;
        srv.Send("220 mx\r\n");
        // A null ehlo scripts a refused EHLO followed by an accepted HELO.
        if (c.ehlo)
            srv.Reply(c.ehlo);
        else
            srv.Reply("500 what?\r\n").Reply("250 hello\r\n");
        for (const std::string& r : c.script) srv.Reply(r + "\r\n");
        // The 200 ms pause lets the client begin its handshake before the server either closes or
        // answers in plain text.
        if (c.then == "close")
            srv.Pause(200).Close();
        else if (!c.then.empty())
            srv.Send(c.then, 200);
        EXPECT_EQ(cl.Connect(srv.Address()), c.connect) << c.name;
        cl.Disconnect();
        // Only the lines before the handshake's bytes are the conversation.
        Lines sent;
        for (const std::string& l : srv.Lines()) {
            // The TLS handshake record type byte starts the client's TLS bytes, which the line
            // reader may merge with other text, so comparison stops at the first line that
            // contains it.
            if (l.find('\x16') != std::string::npos) break;
            // The HELO name depends on the host, so only the command word is compared.
            sent.push_back(l.rfind("HELO ", 0) == 0 ? "HELO" : l);
        }
        Lines expected{"EHLO " + Host()};
        expected.insert(expected.end(), c.sent.begin(), c.sent.end());
        EXPECT_EQ(sent, expected) << c.name;
        EXPECT_EQ(cl.events, c.events) << c.name;
    }
}

// As the cases show, names are matched without regard to case or surrounding spaces, and an empty
// name means Auto. Unknown names return false.
TEST(SmtpSecurityTest, SecurityModeNames) {
    struct Case {
        const char* text;
        bool known;
        SmtpSecurity security;
    } cases[] = {
        {"", true, SmtpSecurity::Auto},
        {"auto", true, SmtpSecurity::Auto},
        {"STARTTLS", true, SmtpSecurity::StartTls},
        {" Tls ", true, SmtpSecurity::Tls},
        {"none", true, SmtpSecurity::None},
        {"ssl", false, SmtpSecurity::Auto},
        {"start tls", false, SmtpSecurity::Auto},
    };
    for (const Case& c : cases) {
        // Starting from Auto shows that an unknown name leaves the value unchanged.
        SmtpSecurity security = SmtpSecurity::Auto;
        EXPECT_EQ(ParseSmtpSecurity(c.text, security), c.known) << c.text;
        EXPECT_EQ(security, c.security) << c.text;
    }
}

// The first candidate that looks like a fully qualified name is used. Empty, dotless,
// localhost-style, numeric, space-holding and trailing-dot names are skipped, and the address
// literal is used when none qualifies.
TEST(SmtpSecurityTest, HelloNameIsQualifiedOrTheAddressLiteral) {
    struct Case {
        std::vector<std::string> candidates;
        std::string name;
    } cases[] = {
        {{"box.example.org", "box"}, "box.example.org"},
        {{"", "box.example.org"}, "box.example.org"},
        {{"box", "box"}, "[192.0.2.1]"},
        {{"localhost.localdomain", "localhost"}, "[192.0.2.1]"},
        {{"192.0.2.1", ""}, "[192.0.2.1]"},
        {{"bad name.example", ""}, "[192.0.2.1]"},
        {{"example.org.", ""}, "[192.0.2.1]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSmtpClient::ChooseHelloName(c.candidates, "[192.0.2.1]"), c.name) << c.candidates[0];
}

// With EHLO switched off, no login happens at Connect. A 530 to MAIL FROM triggers one login and
// one repeat of MAIL FROM. A second 530 ends the send with that code, an error event and QUIT.
TEST_P(SmtpClientTest, MailFromAfter530LogsInOnceAndRepeats) {
    struct Case {
        const char* secondReply;
        int result;
        Lines commands;
    } cases[] = {
        {"250 ok\r\n",
         0,
         {"HELO", "MAIL FROM", "AUTH LOGIN", "dQ==", "cA==", "MAIL FROM", "RCPT TO", "DATA", "<data>", "QUIT"}},
        {"530 still no\r\n", 530, {"HELO", "MAIL FROM", "AUTH LOGIN", "dQ==", "cA==", "MAIL FROM", "QUIT"}},
    };
    for (const Case& c : cases) {
        CSmtpServer srv;
        CRecordingClient cl;
        cl.UserName = "u";
        cl.Password = "p";
        cl.UseEhlo = 0;
        srv.Send("220 mx\r\n")
            .Reply("250 mx\r\n")
            .Reply("530 authenticate first\r\n")
            .Reply("334 VXNlcm5hbWU6\r\n")
            .Reply("334 UGFzc3dvcmQ6\r\n")
            .Reply("235 ok\r\n")
            .Reply(c.secondReply);
        if (c.result == 0) srv.Reply("250 ok\r\n").Reply("354 go\r\n").ReadData().Send("250 queued\r\n");
        srv.Reply("221 bye\r\n");
        CSmtpMessage m = Message();
        ASSERT_EQ(cl.Connect(srv.Address()), 1);
        EXPECT_EQ(cl.SendMessage(m), c.result);
        cl.Disconnect();
        Lines commands;
        for (const std::string& line : Commands(srv.Lines()))
            commands.push_back(line.substr(0, line.find_first_of(":")));
        for (std::string& line : commands)
            if (line.rfind("HELO ", 0) == 0) line = "HELO";
        EXPECT_EQ(commands, c.commands);
        EXPECT_EQ(cl.events, c.result ? Lines{"error 530 530 still no"} : Lines{});
    }
}

// A refused recipient becomes a warning while others remain to be tried. When every recipient is
// refused, the last refusal is reported as an error, its code is returned and DATA is never sent.
TEST_P(SmtpClientTest, RecipientsRefusedInPartOrWhole) {
    struct Case {
        std::vector<std::string> replies;  // primary, list, blind
        int result;
        Lines events;
    } cases[] = {
        {{"550 no such user\r\n", "250 ok\r\n", "550 nope\r\n"},
         0,
         {"warning 550 Recipient r@example.org refused: 550 no such user",
          "warning 550 Recipient b@example.org refused: 550 nope"}},
        {{"550 a\r\n", "551 b\r\n", "552 c\r\n"},
         552,
         {"warning 550 Recipient r@example.org refused: 550 a", "warning 551 Recipient l@example.org refused: 551 b",
          "error 552 Recipient b@example.org refused: 552 c"}},
    };
    for (const Case& c : cases) {
        CSmtpServer srv;
        CRecordingClient cl;
        srv.Send("220 mx\r\n").Reply("250 mx\r\n").Reply("250 ok\r\n");
        for (const std::string& r : c.replies) srv.Reply(r);
        if (c.result == 0) srv.Reply("354 go\r\n").ReadData().Send("250 queued\r\n");
        srv.Reply("221 bye\r\n");
        CSmtpMessage m = Message();
        m.Recipients = {{"List", "l@example.org"}};
        m.BlindRecipients = {{"", "b@example.org"}};
        ASSERT_EQ(cl.Connect(srv.Address()), 1);
        EXPECT_EQ(cl.SendMessage(m), c.result);
        cl.Disconnect();
        Lines expected{"EHLO " + Host(), "MAIL FROM: <s@example.org>", "RCPT TO: <r@example.org>",
                       "RCPT TO: <l@example.org>", "RCPT TO: <b@example.org>"};
        if (c.result == 0) {
            expected.push_back("DATA");
            expected.push_back("<data>");
        }
        expected.push_back("QUIT");
        EXPECT_EQ(Commands(srv.Lines()), expected);
        EXPECT_EQ(cl.events, c.events);
    }
}

// Each case returns -1 with no command sent and no event raised, so the one connection stays
// usable for the next case. The cases cover a missing sender or primary recipient, CR LF or NUL
// inside an address, extra ESMTP parameters, a space and a stray angle bracket.
TEST_P(SmtpClientTest, MissingOrUnsafeAddressesSendNothing) {
    struct Case {
        std::string from;
        std::string to;
        std::vector<CSmtpAddress> list;
        std::vector<CSmtpAddress> blind;
    } cases[] = {
        {"", "r@x", {}, {}},
        {"s@x", "", {}, {}},
        {"s@x", "", {}, {{"", "b@x"}}},  // blind recipients alone are not enough
        {"s@x>\r\nRSET", "r@x", {}, {}},
        {"s@x", "r@x", {{"", "l@x\r\nDATA"}}, {}},
        {"s@x", "r@x", {}, {{"", std::string("b@x\0", 4)}}},
        {"a@example.org> SIZE=1", "r@x", {}, {}},  // ESMTP parameters of its own
        {"s@x", "r@x> NOTIFY=NEVER", {}, {}},
        {"s@x", "r x@x", {}, {}},
        {"<s@x", "r@x", {}, {}},
    };
    server.Send("220 mx\r\n").Reply("250 mx\r\n").Reply("221 bye\r\n");
    ASSERT_EQ(client.Connect(server.Address()), 1);
    for (const Case& c : cases) {
        CSmtpMessage m = Message(c.from, c.to);
        m.Recipients = c.list;
        m.BlindRecipients = c.blind;
        EXPECT_EQ(client.SendMessage(m), -1) << c.from << " " << c.to;
    }
    client.Disconnect();
    EXPECT_EQ(server.Lines(), (Lines{"EHLO " + Host(), "QUIT"}));
    EXPECT_TRUE(client.events.empty());
}

TEST_P(SmtpClientTest, MultiLineReplies) {
    // In one packet or in several, a reply lasts until its last line; what came after it is drained
    // before the next command instead of being taken as its reply.
    std::string longReply;
    for (int i = 0; i < 30; ++i)
        longReply += "250-EXTENSION-NUMBER-" + std::to_string(i) + std::string(40, 'x') + "\r\n";
    longReply += "250 HELP\r\n";
    // The greeting spans two lines. The EHLO reply arrives in two pieces 100 ms apart. The NOOP
    // reply is followed by a stray line that must be drained, and the next real reply is a bare
    // "250".
    server.Send("220-mx\r\n220 ready\r\n")
        .ReadLine()
        .SendPieces({"250-mx greets\r\n", "250-SIZE 1000\r\n250 HELP\r\n"}, 100)
        .ReadLine()
        .Send(longReply + "250 stray\r\n")
        .Pause(200)
        .Reply("250\r\n")
        .Reply("221 bye\r\n");
    ASSERT_EQ(client.Connect(server.Address()), 1);
    EXPECT_EQ(client.LastReply, "250-mx greets\r\n250-SIZE 1000\r\n250 HELP");
    EXPECT_EQ(client.Command("NOOP\r\n"), 250);
    EXPECT_EQ(client.LastReply, longReply.substr(0, longReply.size() - 2));  // longer than one unit
    // Waits until the stray line has surely arrived, so the drain before MAIL FROM is what keeps
    // it from being taken as that command's reply.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(client.Command("MAIL FROM: <s@x>\r\n"), 250);
    EXPECT_EQ(client.LastReply, "250");
    client.Disconnect();
    EXPECT_EQ(client.replies.front(), "(none)|220|220-mx\r\n220 ready");
    EXPECT_TRUE(client.events.empty());
}

// A 5000-byte command is written in 1024-byte steps, giving five progress reports that end with
// the partial step at 5000. The hook receives the whole line each time.
TEST_P(SmtpClientTest, LongLineGoesInChunksWithProgress) {
    server.Send("220 mx\r\n").Reply("250 mx\r\n").ReadLine().Send("250 got it\r\n").Reply("221 bye\r\n");
    ASSERT_EQ(client.Connect(server.Address()), 1);
    std::string line = std::string(4998, 'a') + "\r\n";
    EXPECT_EQ(client.Command(line), 250);
    EXPECT_EQ(client.progress, (std::vector<std::pair<size_t, size_t>>{
                                   {1024, 5000}, {2048, 5000}, {3072, 5000}, {4096, 5000}, {5000, 5000}}));
    EXPECT_EQ(client.progressData, line);
    client.Disconnect();
    EXPECT_EQ(server.Lines(), (Lines{"EHLO " + Host(), std::string(4998, 'a'), "QUIT"}));
}

// The second progress call returns 0, so the client stops in the middle of the body. It returns
// -1, reports "Sending abandoned" and drops the connection without QUIT, and no further progress
// call follows.
TEST_P(SmtpClientTest, ProgressHookCanAbandonTheMessage) {
    server.Send("220 mx\r\n")
        .Reply("250 mx\r\n")
        .Reply("250 ok\r\n")
        .Reply("250 ok\r\n")
        .Reply("354 go\r\n")
        .Pause(300)
        .Send("451 where is the rest?\r\n");
    client.stopProgressAt = 2;
    CSmtpMessage m = Message();
    // A 5000-byte body makes sure there is more than one progress step to stop at.
    m.Parts[0].Body = std::string(5000, 'b');
    ASSERT_EQ(client.Connect(server.Address()), 1);
    EXPECT_EQ(client.SendMessage(m), -1);
    EXPECT_EQ(client.events, (Lines{"error -1 Sending abandoned"}));
    EXPECT_EQ(client.Connected, 0);
    client.Disconnect();
    EXPECT_TRUE(server.ClientClosed(5000));
    EXPECT_EQ(server.Received().find("QUIT"), std::string::npos);
    EXPECT_EQ(client.progress.size(), 2u);
}

// A refused DATA or a refused message returns that reply's code. A refused QUIT after a delivered
// message still returns 0 but raises an error. QUIT is the last line sent in all three cases.
TEST_P(SmtpClientTest, DataOrQuitRefused) {
    struct Case {
        const char* dataReply;
        const char* messageReply;
        const char* quitReply;
        int result;
        Lines events;
    } cases[] = {
        {"554 no data\r\n", nullptr, "221 bye\r\n", 554, {"error 554 554 no data"}},
        {"354 go\r\n", "552 too big\r\n", "221 bye\r\n", 552, {"error 552 552 too big"}},
        {"354 go\r\n", "250 ok\r\n", "500 eh?\r\n", 0, {"error 500 500 eh?"}},
    };
    for (const Case& c : cases) {
        CSmtpServer srv;
        CRecordingClient cl;
        srv.Send("220 mx\r\n").Reply("250 mx\r\n").Reply("250 ok\r\n").Reply("250 ok\r\n").Reply(c.dataReply);
        if (c.messageReply) srv.ReadData().Send(c.messageReply);
        srv.Reply(c.quitReply);
        CSmtpMessage m = Message();
        ASSERT_EQ(cl.Connect(srv.Address()), 1);
        EXPECT_EQ(cl.SendMessage(m), c.result);
        cl.Disconnect();
        EXPECT_EQ(cl.events, c.events);
        EXPECT_TRUE(srv.ClientClosed(5000));
        EXPECT_EQ(srv.Lines().back(), "QUIT");
    }
}

// Unresolvable names, empty input, port 0, port 65536, a service name as port and a 300-character
// name all fail as Unknown Host with code -2. Only a refused connection reports the system's
// reason.
TEST_P(SmtpClientTest, ConnectFailures) {
    struct Case {
        std::string server;
        const char* text;
    } cases[] = {
        {"no such host!", "Failed Server Connect: Unknown Host"},
        {"", "Failed Server Connect: Unknown Host"},
        {"127.0.0.1:0", "Failed Server Connect: Unknown Host"},
        {"127.0.0.1:65536", "Failed Server Connect: Unknown Host"},
        {"127.0.0.1:smtp", "Failed Server Connect: Unknown Host"},
        {std::string(300, 'a'), "Failed Server Connect: Unknown Host"},
        {"127.0.0.1:" + std::to_string(UnusedLoopbackPort()),
         "Failed Server Connect: Failed Connect (Connection refused)"},
    };
    for (const Case& c : cases) {
        CRecordingClient cl;
        EXPECT_EQ(cl.Connect(c.server), 0) << c.server;
        EXPECT_EQ(cl.events, (Lines{std::string("error -2 ") + c.text})) << c.server;
        cl.Disconnect();  // harmless
    }
    // With no port given, the client uses 25.
    EXPECT_EQ(CSmtpClient().Port(), 25);  // the "smtp" service
}

// A refusal greeting, a connection closed mid-line, an overlong line, binary junk, and a valid
// greeting split in two pieces. The overlong case keeps "220 " plus 1020 characters, 1024 in all,
// in LastReply.
TEST_P(SmtpClientTest, BrokenGreetings) {
    struct Case {
        std::vector<std::string> pieces;
        bool closeAfter;
        std::string lastReply;
        std::string event;
    } cases[] = {
        {{"554 go away\r\n"}, false, "554 go away", "error 554 554 go away"},
        {{"220-hello"}, true, "220-hello", "error -1 The server closed the connection: 220-hello"},
        {{"220 " + std::string(3000, 'x')},
         false,
         "220 " + std::string(1020, 'x'),
         "error -1 The server's reply is too long: 220 " + std::string(1020, 'x')},
        {{std::string("\x00\xff\xfe\x01 junk\r\n", 11)},
         false,
         std::string("\x00\xff\xfe\x01 junk", 9),
         "error -1 Not an SMTP reply: " + std::string("\x00\xff\xfe\x01 junk", 9)},
        {{"2", "20 slow but fine\r\n"}, false, "", ""},  // in two pieces: fine
    };
    for (const Case& c : cases) {
        CSmtpServer srv;
        CRecordingClient cl;
        srv.SendPieces(c.pieces, 50);
        // An empty expected lastReply marks the one greeting that must succeed.
        bool fine = c.lastReply.empty();
        if (fine) srv.Reply("250 mx\r\n").Reply("221 bye\r\n");
        if (c.closeAfter) srv.Close();
        EXPECT_EQ(cl.Connect(srv.Address()), fine ? 1 : 0);
        if (!fine) {
            EXPECT_EQ(cl.events, (Lines{c.event}));
            EXPECT_EQ(cl.LastReply, c.lastReply);
            EXPECT_TRUE(srv.ClientClosed(5000));
            // Any broken greeting ends the connection before the client sends anything.
            EXPECT_TRUE(srv.Received().empty());  // nothing sent, not even QUIT
        }
        cl.Disconnect();
    }
}

// ReplyTimeout is 1 s, so each case must end after a single wait and without QUIT.
TEST_P(SmtpClientTest, SilentServersEndWithinTheReplyTime) {
    // Never greets; stops answering after MAIL FROM; a garbage reply where a code belongs; a reply whose
    // last line never comes.
    struct Case {
        bool greet;
        std::string mailReply;  // empty: none
        int connect;
        int send;
        Lines events;
    } cases[] = {
        {false, "", 0, 0, {"error -1 No reply from the server within 1 s"}},
        {true, "", 1, -1, {"error -1 No reply from the server within 1 s"}},
        {true, "\x01\x02zz\r\n", 1, -1, {"error -1 Not an SMTP reply: \x01\x02zz"}},
        {true,
         "250-and then nothing\r\n",
         1,
         -1,
         {"error -1 No complete reply from the server within 1 s: 250-and then nothing\r\n"}},
    };
    for (const Case& c : cases) {
        CSmtpServer srv;
        CRecordingClient cl;
        cl.ReplyTimeout = 1;
        if (c.greet) srv.Send("220 mx\r\n").Reply("250 mx\r\n").ReadLine();
        if (!c.mailReply.empty()) srv.Send(c.mailReply);
        CSmtpMessage m = Message();
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(cl.Connect(srv.Address()), c.connect);
        if (c.connect) {
            EXPECT_EQ(cl.SendMessage(m), c.send);
        }
        cl.Disconnect();
        auto took = std::chrono::steady_clock::now() - started;
        // One wait of 1 s plus setup stays well under 4 s, while waits repeated over several
        // commands could pass it.
        EXPECT_LT(took, std::chrono::seconds(4));  // one reply time, not several
        EXPECT_EQ(cl.events, c.events);
        EXPECT_EQ(cl.Connected, 0);
        EXPECT_TRUE(srv.ClientClosed(5000));
        EXPECT_EQ(srv.Received().find("QUIT"), std::string::npos);
    }
}

// Connecting again ends the first conversation with QUIT before the second begins.
TEST_P(SmtpClientTest, ReconnectClosesTheEarlierConversation) {
    CSmtpServer second;
    server.Send("220 one\r\n").Reply("250 mx\r\n").Reply("221 bye\r\n");
    second.Send("220 two\r\n").Reply("250 mx\r\n").Reply("221 bye\r\n");
    ASSERT_EQ(client.Connect(server.Address()), 1);
    ASSERT_EQ(client.Connect(second.Address()), 1);
    EXPECT_TRUE(server.ClientClosed(5000));
    EXPECT_EQ(server.Lines().back(), "QUIT");
}

// A server that never greets, and one that never answers the TLS handshake.
TEST(SmtpSecurityTest, StopFlagEndsAWaitEarly) {
    struct Case {
        SmtpSecurity security;
        std::string event;
    } cases[] = {
        {SmtpSecurity::Auto, "error -1 Stopped"},
        {SmtpSecurity::Tls, "error -3 TLS handshake with 127.0.0.1 failed: stopped"},
    };
    for (const Case& c : cases) {
        CSmtpServer srv;
        CRecordingClient cl;
        std::atomic<bool> stop{false};
        cl.ReplyTimeout = 60;
        cl.StopFlag = &stop;
        cl.Security = c.security;
        std::thread stopper([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stop = true;
        });
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(cl.Connect(srv.Address()), 0);
        stopper.join();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        EXPECT_EQ(cl.events, (Lines{c.event}));
    }
}

// Both values give the same plain conversation because the scripted servers in this suite never
// offer STARTTLS. The lambda names the instances so test names show the mode.
INSTANTIATE_TEST_SUITE_P(Security, SmtpClientTest, testing::Values(SmtpSecurity::Auto, SmtpSecurity::None),
                         [](const testing::TestParamInfo<SmtpSecurity>& info) {
                             return info.param == SmtpSecurity::Auto ? "Auto" : "None";
                         });
