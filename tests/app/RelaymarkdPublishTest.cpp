// A changed address really reaches the world: relaymarkd --once against a real FTP server and the
// DynDNS fixture, with the user's program run afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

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

}  // namespace
