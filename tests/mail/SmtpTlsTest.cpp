// The client against real servers (aiosmtpd) of every kind in every security mode, and the CA file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/Certificates.h"
#include "fixtures/TlsMailServers.h"
#include "mail/SmtpClient.h"
#include "mail/SmtpMessage.h"

namespace {

using Lines = std::vector<std::string>;

// Records the errors, and over what the login's answers went.
class CTlsClient : public CSmtpClient {
public:
    // The 2 s reply timeout makes a server that never answers fail quickly, with the "-1 No reply"
    // text. Login data and the CA file come from the shared fixtures.
    CTlsClient() {
        ReplyTimeout = 2;
        UserName = CTlsMailServers::kUser;
        Password = CTlsMailServers::kPassword;
        CAFile = TestCertificates().caFile;
    }
    int OnError(int code, const std::string& text) override {
        errors.push_back(std::to_string(code) + " " + text);
        return 0;
    }
    // When the reply belongs to the command sent as kMaskedAnswer, the credentials answer, this
    // records whether the connection was Secure at that moment.
    void OnReply(const char* command, int, const std::string&) override {
        if (command && std::string(command) == kMaskedAnswer) credentials = Secure() ? "tls" : "plain";
    }
    Lines errors;
    std::string credentials = "-";  // "-": none sent
};

// Each row passes its own recipient, so the server output for that row can be found by "to=".
CSmtpMessage Message(const std::string& to) {
    CSmtpMessage m;
    m.Subject = "Relaymark Email Notification";
    m.Sender = {"Relaymark", "rm@example.org"};
    m.Recipient = {to, to};
    m.Parts.emplace_back("Relaymark notification of address change: 203.0.113.7", "text/plain", "iso-8859-1");
    return m;
}

const char* Name(SmtpSecurity s) {
    switch (s) {
        case SmtpSecurity::Auto:
            return "auto";
        case SmtpSecurity::StartTls:
            return "starttls";
        case SmtpSecurity::Tls:
            return "tls";
        case SmtpSecurity::None:
            return "none";
    }
    return "?";
}

}  // namespace

// Each row pairs a security mode with a server kind. It gives whether delivery succeeds, over what
// the credentials went, and the first error text. Auto does not fall back to plaintext once
// STARTTLS or a certificate is refused. Against the tls kind, Auto and StartTls get no reply
// within the 2 s timeout.
TEST(SmtpTlsTest, SecurityModeAgainstServerKind) {
    CTlsMailServers* servers = CTlsMailServers::Get();
    if (!servers) GTEST_SKIP() << "aiosmtpd is not installed";
    using S = SmtpSecurity;
    const std::string hs = "TLS handshake with 127.0.0.1 failed: ";
    const std::string cert = "Certificate of 127.0.0.1 not accepted: ";
    struct Case {
        SmtpSecurity security;
        const char* kind;
        bool delivered;
        const char* credentials;  // "-": not sent; else over what
        std::string cause;        // the first error's text; empty: none
    } cases[] = {
        {S::Auto, "plain", true, "plain", ""},
        {S::Auto, "starttls", true, "tls", ""},
        {S::Auto, "starttls-required", true, "tls", ""},
        {S::Auto, "plain-only-auth-plain", true, "plain", ""},
        {S::Auto, "tls", false, "-", "-1 No reply from the server within 2 s"},
        {S::Auto, "starttls-untrusted", false, "-", "-3 " + cert + "unknown issuer"},
        {S::Auto, "starttls-expired", false, "-", "-3 " + cert + "expired"},
        {S::Auto, "starttls-wrong-name", false, "-", "-3 " + cert + "name mismatch"},
        {S::Auto, "starttls-refused", false, "-",
         "454 STARTTLS refused: 454 4.7.0 TLS not available due to temporary reason"},
        {S::StartTls, "plain", false, "-",
         "-3 The server does not offer STARTTLS, which EmailSecurity starttls requires"},
        {S::StartTls, "starttls-required", true, "tls", ""},
        {S::StartTls, "tls", false, "-", "-1 No reply from the server within 2 s"},
        {S::Tls, "tls", true, "tls", ""},
        {S::Tls, "plain", false, "-", "-3 " + hs + "the server does not speak TLS here"},
        {S::Tls, "starttls-required", false, "-", "-3 " + hs + "the server does not speak TLS here"},
        {S::None, "plain", true, "plain", ""},
        // aiosmtpd lists no AUTH before TLS there, and refuses the login the client tries all the same.
        {S::None, "starttls", false, "-",
         "538 Login refused: 538 5.7.11 Encryption required for requested authentication mechanism"},
        {S::None, "starttls-required", false, "-", "530 Login refused: 530 Must issue a STARTTLS command first"},
    };
    int row = 0;
    for (const Case& c : cases) {
        ++row;
        std::string label = std::string(Name(c.security)) + " x " + c.kind;
        std::string to = "ops+" + std::to_string(row) + "@example.org";
        CTlsClient client;
        client.Security = c.security;
        CSmtpMessage message = Message(to);
        int connected = client.Connect(servers->Address(c.kind));
        // SendMessage is only tried after a successful Connect. -1 marks a row where nothing was
        // sent.
        int sent = connected ? client.SendMessage(message) : -1;
        client.Disconnect();
        EXPECT_EQ(connected == 1 && sent == 0, c.delivered) << label;
        EXPECT_EQ(client.credentials, c.credentials) << label;
        EXPECT_EQ(client.errors.empty() ? std::string() : client.errors.front(), c.cause) << label;
        if (c.delivered) {
            // The wait is for this row's recipient. The matched line must report the kind, the
            // sender, tls=1 exactly when the credentials went over TLS, and auth=relay.
            std::string out = servers->Output(10000, "to=" + to);
            std::string seen = std::string("MESSAGE kind=") + c.kind + " from=rm@example.org to=" + to +
                               " tls=" + (std::string(c.credentials) == "tls" ? "1" : "0") + " auth=relay";
            EXPECT_NE(out.find(seen), std::string::npos) << label << "\n" << out;
        }
    }
    // Credentials reached the servers with TLS only over TLS, and none with a certificate refused.
    std::string out = servers->Output(300, "\x01");
    // In every AUTH line, a kind other than plain or plain-only must show tls=1. No kind whose
    // certificate or STARTTLS was refused may show up at all.
    for (size_t at = out.find("AUTH kind="); at != std::string::npos; at = out.find("AUTH kind=", at + 1)) {
        std::string line = out.substr(at, out.find('\n', at) - at);
        // rfind with position 0 is a prefix test. The trailing space in "plain " keeps it from
        // matching plain-only, which is tested separately.
        bool plainKind = line.rfind("AUTH kind=plain ", 0) == 0 || line.rfind("AUTH kind=plain-only", 0) == 0;
        EXPECT_TRUE(plainKind || line.find(" tls=1 ") != std::string::npos) << line;
        for (const char* refused : {"untrusted", "expired", "wrong-name", "refused"})
            EXPECT_EQ(line.find(std::string("kind=starttls-") + refused), std::string::npos) << line;
    }
    // No server line may report ok=0.
    EXPECT_EQ(out.find("ok=0"), std::string::npos) << out;
}

// An unusable CA file fails each TLS connection before any login. Connect returns 0, one -3 error
// names the file and the reason, and no credentials are sent. An empty CAFile uses the system
// store, which does not know the test CA.
TEST(SmtpTlsTest, CaFileThatCannotBeUsedFailsEveryTlsConnection) {
    CTlsMailServers* servers = CTlsMailServers::Get();
    if (!servers) GTEST_SKIP() << "aiosmtpd is not installed";
    const CTestCertificates& certs = TestCertificates();
    struct Case {
        std::string caFile;
        SmtpSecurity security;
        const char* kind;
        std::string cause;
    } cases[] = {
        {certs.dir + "/missing.pem", SmtpSecurity::Auto, "starttls",
         "-3 CAFile " + certs.dir + "/missing.pem cannot be used: it does not exist"},
        {certs.noCertFile, SmtpSecurity::Tls, "tls",
         "-3 CAFile " + certs.noCertFile + " cannot be used: it holds no certificate"},
        {certs.dir, SmtpSecurity::Tls, "tls", "-3 CAFile " + certs.dir + " cannot be used: it is not a file"},
        // The system's store does not know the private CA.
        {"", SmtpSecurity::StartTls, "starttls", "-3 Certificate of 127.0.0.1 not accepted: unknown issuer"},
    };
    for (const Case& c : cases) {
        CTlsClient client;
        client.CAFile = c.caFile;
        client.Security = c.security;
        EXPECT_EQ(client.Connect(servers->Address(c.kind)), 0) << c.caFile;
        // The failure must be reported exactly once, as a single error line.
        EXPECT_EQ(client.errors, Lines{c.cause}) << c.caFile;
        EXPECT_EQ(client.credentials, "-");
    }
}
