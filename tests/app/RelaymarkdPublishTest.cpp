// A changed address really reaches the world: relaymarkd --once against a real FTP server and the
// DynDNS fixture, with the user's program run afterwards; the page through FTPS and SFTP; links planted in
// the working folder are never written through.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "fixtures/FileServers.h"
#include "fixtures/FtpServer.h"
#include "fixtures/HttpServer.h"
#include "fixtures/Process.h"
#include "fixtures/TempDir.h"
#include "settings/Scrambler.h"
#include "settings/Settings.h"

namespace {

std::vector<std::string> Texts(const std::string& out) {
    std::istringstream in(out);
    std::vector<std::string> texts;
    for (std::string l; std::getline(in, l);) texts.push_back(l.size() > 22 ? l.substr(22) : l);
    return texts;
}

TEST(RelaymarkdPublishTest, OnceUploadsUpdatesAndRunsTheProgram) {
    CIsolatedSettings iso;
    CFtpServer ftp;
    ::mkdir(ftp.File("www").c_str(), 0755);
    CHttpServer web, dyndns;
    web.Route("/", CHttpReply::Text(200, "Current IP Address: 198.51.100.42"));
    dyndns.Route("/nic/update", CHttpReply::Text(200, "good 198.51.100.42"));
    dyndns.RequireBasicAuth("dynuser", "dyn secret");
    WriteFileBytes("index.htm", "<html><head><title>Home</title></head><body><ADDRESS> <date> <Time></body></html>");

    CSettingsStore store("Settings");
    store.WriteText("AddressCheckURL", web.Url() + "/");
    store.WriteText("ReleaseNotesURL", web.Url() + "/rmkrelnotes.xml");
    store.WriteText("DynDNSServer", dyndns.Url());
    store.WriteText("FTPSite", "127.0.0.1");
    store.WriteInt("Port", ftp.Port());
    store.WriteText("User", ftp.User());
    store.WriteText("Password", ScramblePassword(ftp.Password()));
    store.WriteInt("PASV", 1);
    store.WriteText("Upload", "www");
    store.WriteText("Template", iso.WorkDir() + "/index.htm");
    store.WriteText("DynDNSHost", "home.example.org");
    store.WriteText("DynDNSUser", "dynuser");
    store.WriteText("DynDNSPassword", ScramblePassword("dyn secret"));
    for (const char* name : {"UploadFTP", "UploadDynDNS", "CallExternal"}) store.WriteInt(name, 1);
    store.WriteText("External", "echo ran > external.out; exit 3");

    CProcessResult r = RunProcess(RELAYMARKD_PATH, {"--once"}, {"XDG_CONFIG_HOME=" + iso.Root() + "/config"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> expected = {
        "Starting Relaymark",
        "Current Web address: 198.51.100.42",
        "Trigger acquired",
        "Publishing IP Address via FTP",
        "Connecting to 127.0.0.1",
        "Setting transfer directory to www/",
        "Updating Template...",
        "Updating Template...done",
        "Uploading Template File",
        "Closing FTP Connection to 127.0.0.1",
        "Publishing IP Address via FTP - Done",
        "Publishing IP Address via DynDNS",
        "Connecting to 127.0.0.1",
        "Publishing IP Address via DynDNS - Done",
        "Calling external process: echo ran > external.out; exit 3",
        "External Process done. Exit Code: 3",
        "Waiting for trigger",
    };
    EXPECT_EQ(Texts(r.out), expected);

    std::string page = ReadFileBytes(ftp.File("www/index.htm"));
    EXPECT_NE(page.find("<body>198.51.100.42 "), std::string::npos) << page;
    EXPECT_NE(page.find("<meta name='title' content='Relaymark'>"), std::string::npos);
    EXPECT_FALSE(FileExists(ftp.File("www/index.tmp")));
    EXPECT_EQ(store.ReadText("Upload", ""), "www/");

    bool sawUpdate = false;
    for (const CHttpRequest& q : dyndns.Requests()) {
        if (q.Path() != "/nic/update" || !q.hasBasicAuth) continue;
        sawUpdate = true;
        EXPECT_EQ(q.target, "/nic/update?system=dyndns&hostname=home.example.org&myip=198.51.100.42&wildcard=OFF");
        EXPECT_EQ(q.authUser, "dynuser");
        EXPECT_EQ(q.authPassword, "dyn secret");
    }
    EXPECT_TRUE(sawUpdate);
    EXPECT_EQ(store.ReadInt("NewAddress", -1), 0);
    EXPECT_EQ(ReadFileBytes("external.out"), "ran\n");
    EXPECT_EQ(r.out.find("secret"), std::string::npos);
}

// The settings a user writes for the FTP method alone, against one of the file servers.
void UseFileServer(CSettingsStore& store, const CHttpServer& web, const CFileServer& server, const char* security) {
    ::mkdir(server.File("www").c_str(), 0755);
    WriteFileBytes("index.htm", "<html><head><title>Home</title></head><body><ADDRESS></body></html>");
    store.WriteText("AddressCheckURL", web.Url() + "/");
    store.WriteText("ReleaseNotesURL", web.Url() + "/rmkrelnotes.xml");
    store.WriteText("FTPSite", "127.0.0.1");
    store.WriteInt("Port", server.Port());
    store.WriteText("User", server.User());
    store.WriteText("Password", ScramblePassword(server.Password()));
    store.WriteText("FTPSecurity", security);
    store.WriteText("Upload", "www");
    store.WriteText("Template", "index.htm");  // relaymarkd runs in the test's working folder
    store.WriteInt("UploadFTP", 1);
}

bool Says(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

TEST(RelaymarkdPublishTest, OnceUploadsThroughFtpsAndSftpAndRefusesAnUntrustedCertificate) {
    using K = FileServerKind;
    const struct {
        const char* name;
        K kind;
        CFileServerOptions options;
        const char* security;
        bool trusted;  // CAFile names the server's CA
        bool withKey;
        int status;
        std::vector<std::string> saw;  // starts of transcript lines that must be there
    } cases[] = {
        {"FTPS, TLS required on control and data",
         K::FtpsRequired,
         {},
         "explicit",
         true,
         false,
         0,
         {"TLS PASS s3cret", "TLS PROT P", "DATA TLS"}},
        {"SFTP with a password", K::Sftp, {}, "sftp", true, false, 0, {"AUTH password relay accepted"}},
        {"SFTP with a key",
         K::Sftp,
         CFileServerOptions().KeyOnly(),
         "sftp",
         true,
         true,
         0,
         {"AUTH publickey relay accepted"}},
        {"FTPS, certificate from an unknown CA", K::FtpsRequired, {}, "explicit", false, false, 1, {"PLAIN AUTH TLS"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CIsolatedSettings iso;
        CFileServer server(c.kind, c.options);
        CHttpServer web;
        web.Route("/", CHttpReply::Text(200, "Current IP Address: 198.51.100.43"));
        CSettingsStore store("Settings");
        UseFileServer(store, web, server, c.security);
        if (c.trusted) store.WriteText("CAFile", server.CaFile());
        if (c.withKey) store.WriteText("FTPKeyFile", server.ClientKeyFile());

        CProcessResult r = RunProcess(RELAYMARKD_PATH, {"--once"}, {"XDG_CONFIG_HOME=" + iso.Root() + "/config"});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        std::vector<std::string> transcript = server.Transcript();
        for (const std::string& line : c.saw) EXPECT_TRUE(server.Saw(line)) << line;
        EXPECT_EQ(r.out.find(server.Password()), std::string::npos);
        std::string page = FileExists(server.File("www/index.htm")) ? ReadFileBytes(server.File("www/index.htm")) : "";
        if (c.status == 0) {
            EXPECT_TRUE(Says(r.out, "] Publishing IP Address via FTP - Done\n")) << r.out;
            EXPECT_TRUE(Says(page, "<body>198.51.100.43</body>")) << page;
            EXPECT_EQ(store.ReadText("FTPHostKey", ""), c.kind == K::Sftp ? server.HostKey() : "");
            continue;
        }
        // Refused before the login: neither the user name nor the password went out.
        for (const std::string& line : transcript) EXPECT_EQ(line.find("USER"), std::string::npos) << line;
        EXPECT_TRUE(Says(r.out,
                         "] ERR: Error publishing new address via FTP - The server's certificate is not "
                         "trusted: SSL certificate problem: unable to get local issuer certificate\n"))
            << r.out;
        EXPECT_EQ(page, "");
    }
}

TEST(RelaymarkdPublishTest, OnceTrustsTheSftpHostKeyOnFirstUseAndRefusesAChangedOne) {
    CIsolatedSettings iso;
    CTempDir keys;
    CHttpServer web;
    web.Route("/", CHttpReply::Text(200, "Current IP Address: 198.51.100.44"));
    CSettingsStore store("Settings");
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + iso.Root() + "/config"};

    std::string first;
    {
        CFileServer server(FileServerKind::Sftp, CFileServerOptions().HostKeyFile(keys.File("first")));
        UseFileServer(store, web, server, "sftp");
        CProcessResult r = RunProcess(RELAYMARKD_PATH, {"--once"}, env);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        first = server.HostKey();
        EXPECT_EQ(store.ReadText("FTPHostKey", ""), first);
    }
    CFileServer server(FileServerKind::Sftp, CFileServerOptions().HostKeyFile(keys.File("second")));
    store.WriteInt("Port", server.Port());
    ::mkdir(server.File("www").c_str(), 0755);
    CProcessResult r = RunProcess(RELAYMARKD_PATH, {"--once"}, env);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(
        Says(r.out, "] ERR: Error publishing new address via FTP - The server's host key has changed: trusted " +
                        first + ", offered " + server.HostKey() +
                        ". If the server's key was replaced on purpose, accept the new one with: "
                        "relaymarkd --set FTPHostKey=" +
                        server.HostKey() + "\n"))
        << r.out;
    EXPECT_EQ(store.ReadText("FTPHostKey", ""), first);
    EXPECT_FALSE(FileExists(server.File("www/index.htm")));
    for (const std::string& line : server.Transcript()) EXPECT_EQ(line.find("AUTH"), std::string::npos) << line;

    // Accepting it as the line says lets the next run through.
    CProcessResult set = RunProcess(RELAYMARKD_PATH, {"--set", "FTPHostKey=" + server.HostKey()}, env);
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(RunProcess(RELAYMARKD_PATH, {"--once"}, env).status, 0);
    EXPECT_TRUE(FileExists(server.File("www/index.htm")));
}

// The engine hands CAFile to every transfer, the check page's too.
TEST(RelaymarkdPublishTest, OnceTrustsTheCheckPagesCertificateThroughCAFile) {
    CHttpsPage page("Current IP Address: 198.51.100.45");
    const struct {
        std::string caFile;
        int status;
        std::string says;
    } cases[] = {
        {page.CaFile(), 0, "] Current Web address: 198.51.100.45\n"},
        {"", 1,
         "] ERR: Error finding web address - SSL peer certificate or SSH remote key was not OK: SSL "
         "certificate problem: unable to get local issuer certificate\n"},
        {"/no/such/ca.pem", 1,
         "] ERR: Error finding web address - CAFile /no/such/ca.pem cannot be used: it is missing, unreadable or "
         "holds no certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caFile);
        CIsolatedSettings iso;
        CSettingsStore store("Settings");
        store.WriteText("AddressCheckURL", page.Url() + "/");
        store.WriteText("ReleaseNotesURL", page.Url() + "/rmkrelnotes.xml");
        store.WriteText("CAFile", c.caFile);
        CProcessResult r = RunProcess(RELAYMARKD_PATH, {"--once"}, {"XDG_CONFIG_HOME=" + iso.Root() + "/config"});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(Says(r.out, c.says)) << r.out;
    }
}

}  // namespace

namespace {

// A DynDNS server that redirects to one answering 401 never saw our credentials: the failure is the usual
// one, not a hold on the account, and the next run updates once the redirect is gone.
TEST(RelaymarkdPublishTest, RedirectToARefusingServerHoldsNothing) {
    CIsolatedSettings iso;
    CHttpServer web, dyndns, elsewhere;
    web.Route("/", CHttpReply::Text(200, "Current IP Address: 198.51.100.44"));
    dyndns.RequireBasicAuth("dynuser", "dyn secret");
    dyndns.Route("/nic/update", CHttpReply::Redirect(elsewhere.Url() + "/nic/update"));
    elsewhere.RequireBasicAuth("other", "account");
    CSettingsStore store("Settings");
    store.WriteText("AddressCheckURL", web.Url() + "/");
    store.WriteText("DynDNSServer", dyndns.Url());
    store.WriteText("DynDNSHost", "home.example.org");
    store.WriteText("DynDNSUser", "dynuser");
    store.WriteText("DynDNSPassword", ScramblePassword("dyn secret"));
    store.WriteInt("UploadDynDNS", 1);
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + iso.Root() + "/config"};

    CProcessResult r = RunProcess(RELAYMARKD_PATH, {"--once"}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("] ERR: Error publishing new address via dynDNS - 401 "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("no further update is sent"), std::string::npos) << r.out;
    EXPECT_EQ(store.ReadText("DynDNSHold", ""), "");

    dyndns.Route("/nic/update", CHttpReply::Text(200, "good 198.51.100.44"));
    r = RunProcess(RELAYMARKD_PATH, {"--once"}, env);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("] Publishing IP Address via DynDNS - Done\n"), std::string::npos) << r.out;
}

// Symlinks × file: links planted in the working folder under the names of the work file, the log and its
// older generation never make a run write into their targets; the log is created private.
TEST(RelaymarkdPublishTest, LinksInTheWorkingFolderAreNeverWrittenThrough) {
    CFtpServer ftp;
    ::mkdir(ftp.File("www").c_str(), 0755);
    CHttpServer web;
    web.Route("/", CHttpReply::Text(200, "Current IP Address: 198.51.100.43"));
    const struct {
        const char* link;
        const char* log;  // what relaymark.log holds before the run; null: nothing there
    } cases[] = {
        {"relaymark.upload.tmp", nullptr},
        {"relaymark.log", nullptr},
        {"relaymark.OLD.LOG", "older lines\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        CIsolatedSettings iso;
        CTempDir elsewhere;
        const std::string victim = elsewhere.File("precious");
        WriteFileBytes(victim, "precious");
        ASSERT_EQ(::symlink(victim.c_str(), c.link), 0);
        // Beyond the 1000 KiB limit, so that this run rotates it.
        if (c.log) WriteFileBytes("relaymark.log", c.log + std::string(1024001, '#'));
        WriteFileBytes("index.htm", "<html><head></head><body><address></body></html>");
        CSettingsStore store("Settings");
        store.WriteText("AddressCheckURL", web.Url() + "/");
        store.WriteText("FTPSite", "127.0.0.1");
        store.WriteInt("Port", ftp.Port());
        store.WriteText("User", ftp.User());
        store.WriteText("Password", ScramblePassword(ftp.Password()));
        store.WriteInt("PASV", 1);
        store.WriteText("Upload", "www");
        store.WriteText("Template", iso.WorkDir() + "/index.htm");
        store.WriteInt("UploadFTP", 1);
        store.WriteInt("Debug", 1);

        CProcessResult r = RunProcess(RELAYMARKD_PATH, {"--once"}, {"XDG_CONFIG_HOME=" + iso.Root() + "/config"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(ReadFileBytes(victim), "precious");
        EXPECT_NE(ReadFileBytes(ftp.File("www/index.htm")).find("<body>198.51.100.43</body>"), std::string::npos);
        struct stat st {};
        ASSERT_EQ(::lstat(c.link, &st), 0);
        if (std::string(c.link) == "relaymark.log") {
            EXPECT_TRUE(S_ISLNK(st.st_mode));  // nothing logged rather than written through
            continue;
        }
        EXPECT_TRUE(S_ISREG(st.st_mode));  // replaced by a file of ours
        ASSERT_EQ(::lstat("relaymark.log", &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_NE(ReadFileBytes("relaymark.log").find("] INFO: Publishing IP Address via FTP - Done\r\n"),
                  std::string::npos);
        if (c.log) {
            EXPECT_EQ(ReadFileBytes("relaymark.OLD.LOG").rfind("older lines\r\n####", 0), 0u);
        }
    }
}

}  // namespace
