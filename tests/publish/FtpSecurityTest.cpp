// The FTP method against servers that want TLS, speak it from the first byte, speak SSH, or refuse in
// their own ways: what is uploaded, what the server saw, and the line that says why not.
#include <gtest/gtest.h>

#include <filesystem>

#include "FakePublishContext.h"
#include "fixtures/FileServers.h"
#include "fixtures/HttpServer.h"
#include "platform/Internet.h"
#include "publish/FtpPublisher.h"
#include "publish/Template.h"

namespace {

using Lines = std::vector<std::string>;

// Only the address placeholder appears here; RenderedPage still passes the same date and time
// strings.
const std::string kPage = "<html><head><title>Home</title></head><body>Reach us at <address></body></html>";
// The start of every connection-failure line; rfind with position 0 checks that the line starts
// with it.
const char kConnectionFailure[] = "ERR: Error publishing new address via FTP - ";

std::string RenderedPage() { return RenderTemplate(kPage, "203.0.113.7", "06/12/2026", "15:00:06"); }

// Substring search across lines, used on server transcripts where the exact wording around a
// command varies.
bool Contains(const Lines& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Joins lines with newlines so a failed expectation prints the whole transcript or report.
std::string Joined(const Lines& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

// The full progress sequence of a successful publish, compared exactly on every successful row.
const Lines kUploaded = {"Publishing IP Address via FTP",
                         "Connecting to 127.0.0.1",
                         "Setting transfer directory to www/",
                         "Updating Template...",
                         "Updating Template...done",
                         "Uploading Template File",
                         "Closing FTP Connection to 127.0.0.1",
                         "Publishing IP Address via FTP - Done"};

// One publish against a server: the settings the table gives, the server's own login.
class CPublishRun {
public:
    // Points every setting at the given server and trusts the server's own CA through the session,
    // so certificate checks pass unless a row changes CAFile afterwards.
    CPublishRun(CFileServer& server, const std::string& security) : m_server(server) {
        ctx.session = &session;
        ctx.settings.FTPSite = "127.0.0.1";
        ctx.settings.User = server.User();
        ctx.settings.Password = server.Password();
        ctx.settings.Port = server.Port();
        ctx.settings.FTPSecurity = security;
        ctx.settings.Upload = "www";
        ctx.settings.Template = ctx.iso.WorkDir() + "/index.htm";
        WriteFileBytes(ctx.settings.Template, kPage);
        std::filesystem::create_directories(server.File("www"));
        session.SetCAFile(server.CaFile());
    }

    // Only the lines are cleared; the caller reads the server transcript and the page separately.
    int Publish() {
        ctx.lines.clear();
        return PublishFtp(ctx);
    }
    // True only when the page exists and holds exactly the rendered template.
    bool PageArrived() const {
        return FileExists(m_server.File("www/index.htm")) &&
               ReadFileBytes(m_server.File("www/index.htm")) == RenderedPage();
    }

    CFakePublishContext ctx;
    CPinnedClock clock{kPinnedMoment};
    // A short connect time-out: one row waits for a greeting that never comes.
    CInternetSession session{"Relaymark", CInternetTimeouts{3, 10}};

private:
    CFileServer& m_server;
};

// Ours keeps the server's CA; System empties CAFile; Other names a CA that did not sign the
// server's certificate; Missing names a file that does not exist; NoCertificate names a file with
// no certificate in it.
enum class Trust { Ours, System, Other, Missing, NoCertificate };

// Each row pairs a security mode with a server kind and checks the outcome from both ends. The
// transcript prefixes show which side of TLS a command travelled on: "PLAIN PASS" means the
// password went in clear, and "TLS PASS" means it went after the handshake. Failing rows must name
// the cause and usually the FTPSecurity value that would work.
TEST(FtpSecurityTest, SecurityModeAgainstServerKind) {
    using K = FileServerKind;
    const struct {
        const char* name;
        const char* security;
        K kind;
        CFileServerOptions options;
        Trust trust;
        // "key": FTPKeyFile names the key the server takes; "active": PASV Mode unticked; a path: FTPKeyFile.
        const char* tweak;
        bool uploaded;
        Lines saw;     // texts some transcript line holds
        Lines unseen;  // texts no transcript line holds
        Lines cause;   // texts the failure line holds, after its prefix
    } cases[] = {
        {"none, plain server",
         "none",
         K::Ftp,
         {},
         Trust::Ours,
         nullptr,
         true,
         {"PLAIN PASS s3cret", "DATA PLAIN"},
         {"AUTH"},
         {}},
        {"auto, plain server: AUTH TLS refused, then plain",
         "Auto",
         K::Ftp,
         {},
         Trust::Ours,
         nullptr,
         true,
         {"PLAIN AUTH TLS", "PLAIN PASS s3cret"},
         {},
         {}},
        {"auto, TLS offered",
         "auto",
         K::FtpsOptional,
         {},
         Trust::Ours,
         nullptr,
         true,
         {"PLAIN AUTH TLS", "TLS PASS s3cret", "TLS PROT P", "DATA TLS"},
         {"PLAIN PASS"},
         {}},
        {"explicit, TLS required on both",
         "EXPLICIT",
         K::FtpsRequired,
         {},
         Trust::Ours,
         nullptr,
         true,
         {"TLS PASS s3cret", "TLS PROT P", "DATA TLS"},
         {"PLAIN PASS", "DATA PLAIN"},
         {}},
        {"implicit, implicit server",
         "implicit",
         K::FtpsImplicit,
         {},
         Trust::Ours,
         nullptr,
         true,
         {"TLS USER relay", "TLS PASS s3cret", "DATA TLS"},
         {"PLAIN"},
         {}},
        {"sftp, password",
         "sftp",
         K::Sftp,
         {},
         Trust::Ours,
         nullptr,
         true,
         {"AUTH password relay accepted", "RENAME /home/relay/www/index.tmp /home/relay/www/index.htm"},
         {},
         {}},
        {"sftp, key only",
         "sftp",
         K::Sftp,
         CFileServerOptions().KeyOnly(),
         Trust::Ours,
         "key",
         true,
         {"AUTH publickey relay accepted", "WRITE /home/relay/www/index.tmp"},
         {"AUTH password"},
         {}},
        {"sftp, key file missing",
         "sftp",
         K::Sftp,
         CFileServerOptions().KeyOnly(),
         Trust::Ours,
         "/no/such/key",
         false,
         {},
         {"CONNECT"},
         {"Cannot read the key file /no/such/key: No such file or directory"}},
        {"explicit, plain server",
         "explicit",
         K::Ftp,
         {},
         Trust::Ours,
         nullptr,
         false,
         {"PLAIN AUTH TLS"},
         {"USER", "PASS"},
         {"The server refused TLS: 5", "plain FTP needs FTPSecurity=auto or none"}},
        {"none, TLS required",
         "none",
         K::FtpsRequired,
         {},
         Trust::Ours,
         nullptr,
         false,
         {"PLAIN USER"},
         {"PASS"},
         {"550 SSL/TLS required on the control channel", "choose FTPSecurity=auto or explicit"}},
        {"none, an immediate 421 is no time-out",
         "none",
         K::Ftp,
         CFileServerOptions().RefuseCleartext(),
         Trust::Ours,
         nullptr,
         false,
         {"PLAIN USER"},
         {"PASS"},
         {"Refused by the server: 421 cleartext sessions are not accepted", "FTPSecurity="}},
        {"explicit, implicit server",
         "explicit",
         K::FtpsImplicit,
         {},
         Trust::Ours,
         nullptr,
         false,
         {},
         {"USER"},
         {"No greeting from the server before the time-out", "FTPSecurity=implicit"}},
        {"implicit, explicit server",
         "implicit",
         K::FtpsRequired,
         {},
         Trust::Ours,
         nullptr,
         false,
         {},
         {"USER"},
         {"TLS handshake failed", "FTPSecurity=explicit"}},
        {"explicit, certificate from an unknown CA",
         "explicit",
         K::FtpsRequired,
         {},
         Trust::System,
         nullptr,
         false,
         {"PLAIN AUTH TLS"},
         {"USER", "PASS"},
         {"certificate is not trusted", "unable to get local issuer"}},
        {"auto never falls back after AUTH TLS was accepted",
         "auto",
         K::FtpsOptional,
         {},
         Trust::Other,
         nullptr,
         false,
         {"PLAIN AUTH TLS"},
         {"USER", "PASS"},
         {"certificate is not trusted"}},
        {"explicit, certificate for another name",
         "explicit",
         K::FtpsRequired,
         CFileServerOptions().WrongCertName(),
         Trust::Ours,
         nullptr,
         false,
         {},
         {"USER", "PASS"},
         {"certificate is not trusted", "127.0.0.1"}},
        {"explicit, CAFile missing",
         "explicit",
         K::FtpsRequired,
         {},
         Trust::Missing,
         nullptr,
         false,
         {},
         {"USER", "PASS"},
         {"CAFile ", "missing, unreadable or holds no certificate"}},
        {"explicit, CAFile without a certificate",
         "explicit",
         K::FtpsRequired,
         {},
         Trust::NoCertificate,
         nullptr,
         false,
         {},
         {"USER", "PASS"},
         {"CAFile ", "holds no certificate"}},
        {"none, SSH server", "none", K::Sftp, {}, Trust::Ours, nullptr, false, {}, {"AUTH"}, {"FTPSecurity=sftp"}},
        {"misspelt mode",
         "ftps",
         K::FtpsRequired,
         {},
         Trust::Ours,
         nullptr,
         false,
         {},
         {"USER"},
         {"FTPSecurity \"ftps\" is none of auto, explicit, implicit, sftp and none"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server for each row keeps the transcripts from mixing between rows.
        CFileServer server(c.kind, c.options);
        CPublishRun run(server, c.security);
        // A null tweak becomes empty, which leaves FTPKeyFile empty.
        const std::string tweak = c.tweak ? c.tweak : "";
        // "active" only clears PASV; anything else goes to FTPKeyFile, with "key" replaced by the
        // path of the key the server accepts.
        if (tweak == "active")
            run.ctx.settings.PASV = 0;
        else
            run.ctx.settings.FTPKeyFile = tweak == "key" ? server.ClientKeyFile() : tweak;
        // The temporary folder lives for the whole row, so the certificate file written into it
        // stays there until the publish has finished.
        CTempDir trust;
        switch (c.trust) {
            case Trust::Ours:
                break;
            case Trust::System:
                // With an empty CAFile the row expects the server's certificate to be rejected as
                // having no known local issuer.
                run.session.SetCAFile("");
                break;
            case Trust::Other:
                run.session.SetCAFile(server.OtherCaFile());
                break;
            case Trust::Missing:
                run.session.SetCAFile(trust.File("no-such.pem"));
                break;
            case Trust::NoCertificate:
                WriteFileBytes(trust.File("empty.pem"), "no certificate here\n");
                run.session.SetCAFile(trust.File("empty.pem"));
                break;
        }

        // A successful publish returns 1 and a failed one 0, as in the other publisher tests.
        EXPECT_EQ(run.Publish(), c.uploaded ? 1 : 0);
        Lines transcript = server.Transcript();
        for (const std::string& text : c.saw)
            EXPECT_TRUE(Contains(transcript, text)) << text << "\n" << Joined(transcript);
        for (const std::string& text : c.unseen)
            EXPECT_FALSE(Contains(transcript, text)) << text << "\n" << Joined(transcript);
        EXPECT_EQ(run.PageArrived(), c.uploaded);
        // A success must give the exact progress lines and leave no temporary file behind.
        if (c.uploaded) {
            EXPECT_EQ(run.ctx.lines, kUploaded);
            EXPECT_FALSE(FileExists(server.File("www/index.tmp")));
            continue;
        }
        // A connection failure gives the opening pair and one failure line, with no closing line,
        // unlike a failure in a page step.
        ASSERT_EQ(run.ctx.lines.size(), 3u) << Joined(run.ctx.lines);
        const std::string& line = run.ctx.lines[2];
        EXPECT_EQ(line.rfind(kConnectionFailure, 0), 0u) << line;
        for (const std::string& text : c.cause) EXPECT_NE(line.find(text), std::string::npos) << text << "\n" << line;
        // The raw client time-out text must not be the cause; the row whose server never greets
        // expects the publisher's own wording instead.
        EXPECT_EQ(line.find("Timeout was reached"), std::string::npos) << line;
        // The password must not appear in the failure line.
        EXPECT_EQ(line.find(server.Password()), std::string::npos) << line;
    }
}

// A line end in any value that goes into a command line would start another command on the server
// (User=$'relay\r\nDELE evil' made a server receive "DELE evil"): refused before connecting, over FTP and
// SFTP alike, and the settings are left as they are.
TEST(FtpSecurityTest, LineEndsInCommandValuesAreRefusedBeforeConnecting) {
    // Each row names a settings field through a member pointer and the value to put in it. The NUL
    // row builds its string with an explicit length of 16, because a plain literal would end at
    // the NUL.
    const struct {
        std::string CSettingsRecord::*field;
        std::string value;
        const char* cause;
    } cases[] = {
        {&CSettingsRecord::User, "relay\r\nDELE evil", "The user name holds a line end or NUL character"},
        {&CSettingsRecord::User, "relay\nDELE evil", "The user name holds a line end or NUL character"},
        {&CSettingsRecord::Password, "s3cret\r\nDELE evil", "The password holds a line end or NUL character"},
        {&CSettingsRecord::Password, std::string("s3cret\0DELE evil", 16), "The password holds a line end"},
        {&CSettingsRecord::Upload, "www\r\nDELE evil", "The upload folder holds a line end or NUL character"},
        {&CSettingsRecord::Template, "/tmp/index\r\nDELE evil.htm", "The template's file name holds a line end"},
    };
    // One server per mode serves every case, so the empty transcript checked after the loop proves
    // that no case reached the server.
    for (const char* security : {"none", "sftp"}) {
        CFileServer server(std::string(security) == "sftp" ? FileServerKind::Sftp : FileServerKind::Ftp);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(security) + " " + c.cause);
            CPublishRun run(server, security);
            run.ctx.settings.*c.field = c.value;
            EXPECT_EQ(run.Publish(), 0);
            ASSERT_EQ(run.ctx.lines.size(), 3u);
            EXPECT_EQ(run.ctx.lines[2].rfind(kConnectionFailure + std::string(c.cause), 0), 0u) << run.ctx.lines[2];
            // A bad setting is reported without consulting the restart rule.
            EXPECT_EQ(run.ctx.restartRuleCalls, 0);  // a restart cannot mend a setting
            // No config file appears in the isolated folder, so nothing was saved.
            EXPECT_FALSE(FileExists(run.ctx.iso.ConfigPath()));
        }
        EXPECT_TRUE(server.Transcript().empty()) << Joined(server.Transcript());
    }
}

// The first host key seen is kept; the same key later passes, in any spelling a user may paste; another
// key ends the connection before any credential, with both fingerprints and the command that accepts it.
TEST(FtpSecurityTest, SftpHostKeyTrustedOnFirstUseThenHeldTo) {
    CTempDir keys;
    std::string first;
    {
        // This server runs only to create the key file "first" and learn its fingerprint; it stops
        // at the end of this block, and later servers given the same file offer the same key.
        CFileServer server(FileServerKind::Sftp, CFileServerOptions().HostKeyFile(keys.File("first")));
        first = server.HostKey();
        // A fingerprint starting with "SHA256:" is required before the seven-character prefix is
        // cut off below.
        ASSERT_EQ(first.rfind("SHA256:", 0), 0u) << first;
    }
    // The same fingerprint without its seven-character prefix and with a trailing "=", as a user
    // might paste it.
    const std::string bare = first.substr(7) + "=";
    const struct {
        const char* name;
        const char* hostKey;  // the server's key file
        std::string trusted;  // FTPHostKey before the publish
        bool uploaded;
    } cases[] = {
        {"first use", "first", "", true},
        {"the same key", "first", first, true},
        {"the same key, pasted without its prefix", "first", bare, true},
        {"another key", "second", first, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFileServer server(FileServerKind::Sftp, CFileServerOptions().HostKeyFile(keys.File(c.hostKey)));
        CPublishRun run(server, "sftp");
        // The trusted key lives in the engine state, not in the settings record.
        run.ctx.state.FTPHostKey = c.trusted;

        EXPECT_EQ(run.Publish(), c.uploaded ? 1 : 0);
        EXPECT_EQ(run.PageArrived(), c.uploaded);
        // On first use the offered key is stored; otherwise the stored value stays exactly as
        // given, both for the bare spelling and when another key is refused.
        EXPECT_EQ(run.ctx.state.FTPHostKey, c.trusted.empty() ? first : c.trusted);
        if (c.uploaded) continue;
        // A changed key must end the connection before any authentication attempt reaches the
        // server.
        EXPECT_FALSE(Contains(server.Transcript(), "AUTH")) << Joined(server.Transcript());
        ASSERT_EQ(run.ctx.lines.size(), 3u) << Joined(run.ctx.lines);
        // The line names both fingerprints and the exact command that would accept the new key.
        EXPECT_EQ(run.ctx.lines[2], kConnectionFailure + std::string("The server's host key has changed: trusted ") +
                                        first + ", offered " + server.HostKey() +
                                        ". If the server's key was replaced on purpose, accept the new one with: "
                                        "relaymarkd --set FTPHostKey=" +
                                        server.HostKey());
        EXPECT_EQ(run.ctx.restartRuleCalls, 0);  // a restart cannot mend it
    }
}

// Every step after the login, over each kind of connection: a step that fails leaves the page that was
// there, reports why and fails the publisher; a server that will not rename onto the page gets the page
// put aside first.
TEST(FtpSecurityTest, PageStepsAndReplacementOverEachKindOfServer) {
    using K = FileServerKind;
    // New means the rendered page, Old the planted "yesterday's page", and None that no page
    // exists.
    enum class Page { New, Old, None };
    const struct {
        const char* security;
        K kind;
    } kinds[] = {{"none", K::Ftp}, {"explicit", K::FtpsRequired}, {"sftp", K::Sftp}};
    // The renames value is passed to the server as its rename behaviour; the row names tell what
    // each value is expected to cause.
    const struct {
        const char* name;
        const char* renames;
        const char* upload;
        bool oldPage;
        bool aside;        // the page was renamed aside (SFTP servers always refuse to rename onto a name)
        Page page;         // what www/index.htm holds afterwards
        const char* fail;  // the failure line's start after "ERR: "; null: uploaded
        // The progress line expected just before the failure line.
        const char* failsAfter;
    } cases[] = {
        {"first upload", "all", "www", false, false, Page::New, nullptr, nullptr},
        {"replacing the page", "all", "www", true, false, Page::New, nullptr, nullptr},
        {"no rename onto an existing name", "fresh", "www", true, true, Page::New, nullptr, nullptr},
        {"missing folder", "all", "nosuch", true, false, Page::Old, "", "Setting transfer directory to nosuch/"},
        {"upload refused", "all", "locked", false, false, Page::None, "", "Uploading Template File"},
        {"every rename refused", "none", "www", true, true, Page::Old, "", "Uploading Template File"},
        {"second rename refused: the page comes back", "keep-temp", "www", true, true, Page::Old, "",
         "Uploading Template File"},
    };
    // Every row runs against each of the three kinds, each time with a fresh server.
    for (const auto& k : kinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(k.security) + ": " + c.name);
            CFileServer server(k.kind, CFileServerOptions().Renames(c.renames));
            CPublishRun run(server, k.security);
            run.ctx.settings.Upload = c.upload;
            // Created for every row; only the "upload refused" row uploads into it.
            std::filesystem::create_directories(server.File("locked"));
            std::string page = server.File(std::string(c.upload) + "/index.htm");
            if (c.oldPage) WriteFileBytes(server.File("www/index.htm"), "yesterday's page");

            EXPECT_EQ(run.Publish(), c.fail ? 0 : 1);
            const Lines& lines = run.ctx.lines;
            std::string held = FileExists(page) ? ReadFileBytes(page) : "(none)";
            const std::string expected = c.page == Page::New ? RenderedPage() : "(none)";
            // Old is read from www/index.htm directly, because in the missing-folder row the page
            // path points into a folder that does not exist.
            if (c.page == Page::Old) {
                EXPECT_EQ(ReadFileBytes(server.File("www/index.htm")), "yesterday's page");
            } else {
                EXPECT_EQ(held, expected);
            }
            // No .old copy may remain in the upload folder, whether the replacement succeeded or
            // the old page was moved back.
            EXPECT_FALSE(FileExists(server.File(std::string(c.upload) + "/index.htm.old")));
            // SFTP servers refuse to rename onto an existing name, so replacing an existing page
            // there also puts the old one aside; for example, "replacing the page" over sftp
            // expects index.htm.old in the transcript even though its row says false.
            bool aside = c.aside || (k.kind == K::Sftp && c.oldPage && c.page == Page::New);
            EXPECT_EQ(Contains(server.Transcript(), "index.htm.old"), aside) << Joined(server.Transcript());
            if (!c.fail) {
                EXPECT_EQ(lines, kUploaded);
                EXPECT_FALSE(FileExists(server.File("www/index.tmp")));
                continue;
            }
            // A failure ends with three lines: the step it followed, the ERR line, and the closing
            // line, since the connection is still closed as usual.
            ASSERT_GE(lines.size(), 4u) << Joined(lines);
            EXPECT_EQ(lines[lines.size() - 3], c.failsAfter) << Joined(lines);
            EXPECT_EQ(lines[lines.size() - 2].rfind("ERR: ", 0), 0u) << Joined(lines);
            EXPECT_GT(lines[lines.size() - 2].size(), 5u);
            EXPECT_EQ(lines.back(), "Closing FTP Connection to 127.0.0.1");
            // A failure in a page step does not consult the restart rule.
            EXPECT_EQ(run.ctx.restartRuleCalls, 0);
        }
    }
}

}  // namespace
