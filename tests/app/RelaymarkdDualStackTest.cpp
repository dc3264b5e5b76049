// relaymarkd --once on a dual-stack line: both check pages on loopback, both addresses stored and announced
// by FTP, DynDNS and e-mail against real servers; a fallback check page standing in for a failed one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fixtures/FtpServer.h"
#include "fixtures/HttpServer.h"
#include "fixtures/Ports.h"
#include "fixtures/Process.h"
#include "fixtures/TempDir.h"
#include "settings/Scrambler.h"
#include "settings/Settings.h"

namespace {

// The interpreter used to check that the SMTP module imports and to run the mail server.
const char kPython[] = "/usr/bin/python3";
// The reason given when a test is skipped because IPv6 loopback is missing.
const char kNoIPv6[] = "this machine has no IPv6 loopback (::1): the dual-stack runs are not tested here";

// Three local HTTP servers: the IPv4 check page, the IPv6 check page reached through its IPv6 URL,
// and a DynDNS fixture that insists on basic authentication; SetUp turns IPv6 on for every run.
class RelaymarkdDualStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        check4.Route("/", CHttpReply::Text(200, "Current IP Address: 198.51.100.42"));
        // The IPv6 page answers with the bare address and a newline, unlike the IPv4 page's text.
        check6.Route("/", CHttpReply::Text(200, "2001:db8::42\n"));
        dyndns.Route("/nic/update", CHttpReply::Text(200, "good"));
        dyndns.RequireBasicAuth("dynuser", "dyn secret");
        store.WriteText("AddressCheckURL", check4.Url() + "/");
        store.WriteText("AddressCheckURL6", check6.Url6() + "/");
        store.WriteText("ReleaseNotesURL", check4.Url() + "/rmkrelnotes.xml");
        store.WriteInt("IPv6", 1);
    }
    CProcessResult Once() {
        // XDG_CONFIG_HOME is set into the isolated root, so the daemon reads the settings the
        // store writes.
        return RunProcess(RELAYMARKD_PATH, {"--once"}, {"XDG_CONFIG_HOME=" + iso.Root() + "/config"});
    }
    // The update requests that carried the credentials, in order.
    std::vector<std::string> Updates(size_t from = 0) const {
        std::vector<std::string> targets;
        std::vector<CHttpRequest> requests = dyndns.Requests();
        for (size_t i = from; i < requests.size(); ++i)
            if (requests[i].hasBasicAuth) targets.push_back(requests[i].target);
        return targets;
    }

    CIsolatedSettings iso;
    CSettingsStore store{"Settings"};
    CHttpServer check4, check6, dyndns;
};

TEST_F(RelaymarkdDualStackTest, OnceStoresAndAnnouncesBothAddresses) {
    if (!check6.HasIPv6()) GTEST_SKIP() << kNoIPv6;
    ASSERT_EQ(RunProcess(kPython, {"-c", "import aiosmtpd"}).status, 0) << "aiosmtpd is missing";
    CFtpServer ftp;
    ::mkdir(ftp.File("www").c_str(), 0755);
    uint16_t smtpPort = UnusedLoopbackPort();
    const std::string smtp = "127.0.0.1:" + std::to_string(smtpPort);
    CChildProcess mail(kPython, {"-m", "aiosmtpd", "-n", "-l", smtp, "-c", "aiosmtpd.handlers.Debugging"},
                       {"PYTHONUNBUFFERED=1"});
    // Waits up to 100 times 100 ms, about ten seconds, for the mail port to accept.
    for (int i = 0; i < 100 && !LoopbackAccepts(smtpPort); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(LoopbackAccepts(smtpPort)) << mail.Output();

    // A template with both placeholders, so one upload shows whether each family's address was
    // filled in.
    WriteFileBytes("index.htm", "<html><head></head><body>v4=<address> v6=[<Address6>]</body></html>");
    store.WriteText("FTPSite", "127.0.0.1");
    store.WriteInt("Port", ftp.Port());
    store.WriteText("User", ftp.User());
    store.WriteText("Password", ScramblePassword(ftp.Password()));
    store.WriteInt("PASV", 1);
    store.WriteText("Upload", "www");
    store.WriteText("Template", iso.WorkDir() + "/index.htm");
    store.WriteText("DynDNSServer", dyndns.Url());
    store.WriteText("DynDNSHost", "home.example.org");
    store.WriteText("DynDNSUser", "dynuser");
    store.WriteText("DynDNSPassword", ScramblePassword("dyn secret"));
    store.WriteText("EmailServer", smtp);
    store.WriteText("EmailSender", "box@example.org");
    store.WriteText("EmailTo", "me@example.org");
    for (const char* name : {"UploadFTP", "UploadDynDNS", "UploadEmail"}) store.WriteInt(name, 1);

    // Both addresses: one DynDNS request carries them (comma, the default).
    CProcessResult r = Once();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("] Current Web address: 198.51.100.42\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("] Current IPv6 address: 2001:db8::42\n"), std::string::npos) << r.out;
    EXPECT_EQ(store.ReadText("LastAddress", ""), "198.51.100.42");
    EXPECT_EQ(store.ReadText("LastAddress6", ""), "2001:db8::42");
    // The IPv6 check page saw the request come from IPv6 loopback, so the IPv6 check went over
    // IPv6.
    EXPECT_EQ(check6.Requests().back().peer, "::1");
    EXPECT_EQ(Updates(), (std::vector<std::string>{"/nic/update?system=dyndns&hostname=home.example.org&myip="
                                                   "198.51.100.42,2001:db8::42&wildcard=OFF"}));
    // Both placeholders were replaced in the uploaded page.
    EXPECT_NE(ReadFileBytes(ftp.File("www/index.htm")).find("<body>v4=198.51.100.42 v6=[2001:db8::42]</body>"),
              std::string::npos);
    ASSERT_TRUE(mail.WaitForOutput("END MESSAGE", 10000)) << mail.Output();
    // The mail names the IPv4 address in its text and the IPv6 address on a line of its own.
    EXPECT_NE(mail.Output().find("Relaymark notification of address change: 198.51.100.42"), std::string::npos);
    EXPECT_NE(mail.Output().find("IPv6 address: 2001:db8::42"), std::string::npos) << mail.Output();

    // A change of the IPv6 address alone is news; in separate mode each address has its own request.
    check6.Route("/", CHttpReply::Text(200, "2001:db8::43"));
    // In separate mode the pass sends two updates, the IPv4 address first and then the IPv6 one,
    // although only the IPv6 address changed.
    store.WriteText("DynDNSIPv6Mode", "separate");
    size_t before = dyndns.Requests().size();
    r = Once();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Updates(before),
              (std::vector<std::string>{
                  "/nic/update?system=dyndns&hostname=home.example.org&myip=198.51.100.42&wildcard=OFF",
                  "/nic/update?system=dyndns&hostname=home.example.org&myip=2001:db8::43&wildcard=OFF"}));
    EXPECT_NE(ReadFileBytes(ftp.File("www/index.htm")).find("v6=[2001:db8::43]"), std::string::npos);
    ASSERT_TRUE(mail.WaitForOutput("IPv6 address: 2001:db8::43", 10000)) << mail.Output();

    // The first check page down: the fallback's address is used and published.
    CHttpServer fallback;
    fallback.Route("/ip", CHttpReply::Text(200, "198.51.100.77"));
    check4.Route("/", CHttpReply::Text(503, "Service Unavailable"));
    store.WriteText("AddressCheckFallbackURLs", fallback.Url() + "/ip");
    // Parameter mode carries the IPv6 address in its own myipv6 parameter in the single update.
    store.WriteText("DynDNSIPv6Mode", "param");
    before = dyndns.Requests().size();
    r = Once();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("] Address found by fallback check page " + fallback.Url() + "/ip\n"), std::string::npos)
        << r.out;
    // A check that fell back is not logged as an error.
    EXPECT_EQ(r.out.find("ERR"), std::string::npos) << r.out;
    EXPECT_EQ(store.ReadText("LastAddress", ""), "198.51.100.77");
    EXPECT_EQ(Updates(before), (std::vector<std::string>{"/nic/update?system=dyndns&hostname=home.example.org&myip="
                                                         "198.51.100.77&myipv6=2001:db8::43&wildcard=OFF"}));
    EXPECT_NE(ReadFileBytes(ftp.File("www/index.htm")).find("v4=198.51.100.77 v6=[2001:db8::43]"), std::string::npos);
    ASSERT_TRUE(mail.WaitForOutput("address change: 198.51.100.77", 10000)) << mail.Output();

    // A failed IPv6 check alone: reported, the last IPv6 address stays the one carried, nothing is due.
    check6.Route("/", CHttpReply::Text(503, ""));
    // With Upload if Changed set and no address changed, nothing is owed to any method in this
    // pass.
    store.WriteInt("UploadIfChanged", 1);
    before = dyndns.Requests().size();
    r = Once();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("] ERR: Error finding IPv6 address - Page Response 503\n"), std::string::npos) << r.out;
    EXPECT_TRUE(Updates(before).empty());
    // The failed IPv6 check leaves the stored IPv6 address as it was.
    EXPECT_EQ(store.ReadText("LastAddress6", ""), "2001:db8::43");
    r = RunProcess(RELAYMARKD_PATH, {"--status"}, {"XDG_CONFIG_HOME=" + iso.Root() + "/config"});
    EXPECT_EQ(r.status, 0) << r.out;
    // A match at position zero means the status output starts with this line.
    EXPECT_EQ(r.out.find("Current Web address: 198.51.100.77 (found at "), 0u) << r.out;
    // Each method reports both addresses as delivered, since the failed IPv6 check changed
    // neither.
    for (const char* line :
         {"\nCurrent IPv6 address: 2001:db8::43\n", "\nFTP: delivered 198.51.100.77, 2001:db8::43 at ",
          "\nDynDNS: delivered 198.51.100.77, 2001:db8::43 at ", "\nEmail: delivered 198.51.100.77, 2001:db8::43 at "})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    mail.Signal(SIGTERM);
    mail.Wait(5000);
}

// A check page named localhost that listens on both families and answers with the address it was reached
// from: the IPv4 check stores the IPv4 answer; the IPv6 check, which gets ::1, fails alone.
TEST_F(RelaymarkdDualStackTest, LocalhostCheckPageAnswersEachFamily) {
    // The server answers every request with the address it came from, so each check stores the
    // address of the family it used.
    CHttpServer both([](const CHttpRequest& r) { return CHttpReply::Text(200, r.peer); });
    if (!both.HasIPv6()) GTEST_SKIP() << kNoIPv6;
    store.WriteText("AddressCheckURL", both.LocalhostUrl() + "/");
    store.WriteText("AddressCheckURL6", both.LocalhostUrl() + "/");
    CProcessResult r = Once();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(store.ReadText("LastAddress", ""), "127.0.0.1");
    EXPECT_NE(r.out.find("] ERR: Error finding IPv6 address - no IPv6 address in the reply\n"), std::string::npos)
        << r.out;
    std::vector<CHttpRequest> requests = both.Requests();
    // Exactly two requests, IPv4 first and then IPv6: each family's check reached the server once,
    // in that order.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].peer, "127.0.0.1");
    EXPECT_EQ(requests[1].peer, "::1");
}

}  // namespace
