// Hostile replies × output: whatever a server sends, relaymarkd's standard output and its log keep one line
// per entry, carry no control character a terminal would act on, and show no password or URL credentials.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <regex>
#include <sstream>

#include "fixtures/HttpServer.h"
#include "fixtures/Process.h"
#include "fixtures/SmtpServer.h"
#include "fixtures/TempDir.h"
#include "settings/Scrambler.h"
#include "settings/Settings.h"

namespace {

// Lines a server tries to plant, in the form of stdout and of the log, and escapes for a terminal.
const char kForged[] = "\r\n[Fri, 31 Dec 1999 23:59:59] INFO: forged\n[23:59:59 31/12/1999] forged";
const char kEscapes[] =
    "\x1b]0;owned\x07\x1b[2J\x9b"
    "31m\xc2\x9b"
    "0m";
const char kSecret[] = "Secret42";
// "Secret42", "dynuser:Secret42" and "\0mailer\0Secret42" in Base64.
const char* const kSecretForms[] = {"Secret42",
                                    "U2VjcmV0NDI=", "ZHludXNlcjpTZWNyZXQ0Mg==", "AG1haWxlcgBTZWNyZXQ0Mg==", "u2:"};

std::vector<std::string> Split(const std::string& text, const std::string& end) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find(end, start)) != std::string::npos; start = at + end.size())
        lines.push_back(text.substr(start, at - start));
    if (start < text.size()) lines.push_back(text.substr(start) + "<no line end>");
    return lines;
}

// No C0 control, DEL, or the C1 CSI (0x9B, raw or in UTF-8) the servers above send.
bool ControlFree(const std::string& line) {
    for (unsigned char c : line)
        if (c < 0x20 || c == 0x7F || c == 0x9B) return false;
    return true;
}

struct Row {
    const char* name;
    std::function<void(CSettingsStore&, CHttpServer& web, CHttpServer& dyndns, CSmtpServer& smtp)> arrange;
    std::vector<std::string> env;
    bool foreground;    // the release check runs only in the foreground run, and is not logged
    std::string shown;  // as it must look
};

TEST(RelaymarkdHostileRepliesTest, OutputStaysOneLinePerEntryWithoutControlsOrSecrets) {
    const std::string hostile = std::string(kForged) + kEscapes;
    auto dynDns = [](CSettingsStore& store, CHttpServer& dyndns) {
        store.WriteInt("UploadDynDNS", 1);
        store.WriteText("DynDNSServer", dyndns.Url());
        store.WriteText("DynDNSHost", "home.example.org");
        store.WriteText("DynDNSUser", "dynuser");
        store.WriteText("DynDNSPassword", ScramblePassword(kSecret));
    };
    auto email = [](CSettingsStore& store, CSmtpServer& smtp) {
        store.WriteInt("UploadEmail", 1);
        store.WriteText("EmailServer", smtp.Address());
        store.WriteText("EmailSender", "box@example.org");
        store.WriteText("EmailTo", "me@example.org");
    };
    const Row rows[] = {
        {"check page, verbose",
         [&](CSettingsStore& store, CHttpServer& web, CHttpServer&, CSmtpServer&) {
             store.WriteInt("DebugLevel", 1);
             web.Route("/", CHttpReply::Text(200, "Current IP Address: 192.0.2.9" + hostile));
         },
         {},
         false,
         "FindWebAddress - HTML: Current IP Address: 192.0.2.9  [Fri, 31 Dec 1999 23:59:59] INFO: forged "},
        {"release notes, every mode",
         [&](CSettingsStore&, CHttpServer& web, CHttpServer&, CSmtpServer&) {
             web.Route("/rmkrelnotes.xml",
                       CHttpReply::Text(200, "<currentversion>9.0" + std::string(kEscapes) +
                                                 "</currentversion><url>http://example.org/get" + kForged + "</url>"));
         },
         {},
         true,
         "A newer release of Relaymark is available: 9.0?]0;owned??[2J?31m?0m - download it from "
         "http://example.org/get  [Fri, 31 Dec 1999 23:59:59] INFO: forged [23:59:59 31/12/1999] forged"},
        {"SMTP error reply, not verbose",
         [&](CSettingsStore& store, CHttpServer&, CHttpServer&, CSmtpServer& smtp) {
             email(store, smtp);
             smtp.Send("220 hostile ESMTP\r\n").Reply("250 hostile\r\n");
             smtp.Reply("550-denied" + std::string(kEscapes) + "\r\n550 [Fri, 31 Dec 1999 23:59:59] INFO: forged\r\n");
             smtp.Reply("221 bye\r\n");
         },
         {},
         false,
         "ERROR: 550-denied"},
        {"SMTP reply echoing the password",
         [&](CSettingsStore& store, CHttpServer&, CHttpServer&, CSmtpServer& smtp) {
             email(store, smtp);
             store.WriteInt("DebugLevel", 1);
             store.WriteInt("EmailAnonymous", 0);
             store.WriteText("EmailUser", "mailer");
             store.WriteText("EmailPassword", ScramblePassword(kSecret));
             smtp.Send("220 hostile ESMTP\r\n").Reply("250-hostile\r\n250 AUTH LOGIN\r\n");
             smtp.Reply("334 VXNlcm5hbWU6\r\n").Reply("334 UGFzc3dvcmQ6\r\n");
             smtp.Reply("535 rejected U2VjcmV0NDI= AG1haWxlcgBTZWNyZXQ0Mg== (Secret42)\r\n");
             smtp.Reply("503 no more\r\n").Reply("550 stop\r\n").Reply("221 bye\r\n");
         },
         {},
         false,
         "535 rejected ******** ******** (********)"},
        {"DynDNS reply echoing the password",
         [&](CSettingsStore& store, CHttpServer&, CHttpServer& dyndns, CSmtpServer&) {
             dynDns(store, dyndns);
             dyndns.Route("/nic/update",
                          CHttpReply::Text(200, "nohost Secret42 U2VjcmV0NDI= ZHludXNlcjpTZWNyZXQ0Mg==" + hostile));
         },
         {},
         false,
         "ERR: Error publishing new address via dynDNS - 200 nohost ******** ******** ********"},
        {"malformed proxy variable",
         [&](CSettingsStore&, CHttpServer&, CHttpServer&, CSmtpServer&) {},
         {"http_proxy=http://proxyuser:Secret42@[bad"},
         false,
         "Unsupported proxy syntax in 'http://********@[bad'"},
        {"credentials in the DynDNS server's URL",
         [&](CSettingsStore& store, CHttpServer&, CHttpServer& dyndns, CSmtpServer&) {
             dynDns(store, dyndns);
             store.WriteText("DynDNSServer", "http://u2:Secret42@127.0.0.1:" + std::to_string(dyndns.Port()));
             dyndns.Route("/nic/update", CHttpReply::Text(200, "good 192.0.2.9"));
         },
         {},
         false,
         "Connecting to 127.0.0.1"},
    };
    const std::regex stdoutLine(R"(\[\d\d:\d\d:\d\d \d\d/\d\d/\d{4}\] .*)");
    const std::regex logLine(
        R"(\[(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d\] (INFO|WARNING|ERROR): .*)");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CIsolatedSettings iso;
        CHttpServer web, dyndns;
        CSmtpServer smtp;
        CSettingsStore store("Settings");
        web.Route("/", CHttpReply::Text(200, "Current IP Address: 192.0.2.9"));
        store.WriteText("AddressCheckURL", web.Url() + "/");
        store.WriteText("ReleaseNotesURL", web.Url() + "/rmkrelnotes.xml");
        store.WriteInt("Debug", 1);
        row.arrange(store, web, dyndns, smtp);
        std::vector<std::string> env = row.env;
        env.push_back("XDG_CONFIG_HOME=" + iso.Root() + "/config");

        std::string out;
        if (row.foreground) {
            CChildProcess child(RELAYMARKD_PATH, {}, env);
            EXPECT_TRUE(child.WaitForOutput("A newer release", 10000)) << child.Output();
            child.Signal(SIGTERM);
            EXPECT_EQ(child.Wait(5000), 0);
            out = child.Output();
        } else {
            out = RunProcess(RELAYMARKD_PATH, {"--once"}, env).out;
        }
        EXPECT_NE(out.find(row.shown), std::string::npos) << out;
        std::string log = ReadFileBytes("relaymark.log");
        if (!row.foreground) {
            EXPECT_NE(log.find(row.shown), std::string::npos) << log;
        }
        for (const std::string& line : Split(out, "\n")) {
            EXPECT_TRUE(std::regex_match(line, stdoutLine)) << line;
            EXPECT_TRUE(ControlFree(line)) << line;
            EXPECT_NE(line.rfind("[23:59:59 31/12/1999]", 0), 0u) << line;
        }
        for (const std::string& line : Split(log, "\r\n")) {
            EXPECT_TRUE(std::regex_match(line, logLine)) << line;
            EXPECT_TRUE(ControlFree(line)) << line;
        }
        for (const char* secret : kSecretForms) {
            EXPECT_EQ(out.find(secret), std::string::npos) << secret;
            EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        }
    }
}

}  // namespace
