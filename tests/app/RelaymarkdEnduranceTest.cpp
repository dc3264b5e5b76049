// relaymarkd over many passes against servers that fail in every way they can: it publishes only the
// addresses the check page really gave, its monitor thread keeps going, its memory stays flat, it survives
// FTP and SMTP servers that drop the connection mid-transfer, and it stops within 2 s of SIGTERM whatever
// it is doing. relaymarkd-test, the test build, runs with a 50 ms tick and short time-outs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "fixtures/FileServers.h"
#include "fixtures/FtpServer.h"
#include "fixtures/HttpServer.h"
#include "fixtures/Ports.h"
#include "fixtures/Process.h"
#include "fixtures/SmtpServer.h"
#include "fixtures/TempDir.h"
#include "publish/Template.h"
#include "settings/Scrambler.h"
#include "settings/Settings.h"

namespace {

using namespace std::chrono;

const char kPython[] = "/usr/bin/python3";
const std::string kFlakyServers = std::string(RELAYMARK_SOURCE_DIR) + "/tests/fixtures/flaky_servers.py";
// Tick 50 ms, connect 2 s, stall 1 s. libcurl 7.88 sometimes leaves an FTP data connection unstarted
// until a connect time-out of 1 s runs out; from 2 s on it does not.
const char kTestTiming[] = "RELAYMARK_TEST_TIMING=50,2,1";
const char kPngStart[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe";
const char kTemplate[] = "<html><head><title>Home</title></head><body><address></body></html>";

// Resident memory of a process in KiB, 0 when it cannot be read.
long RssKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Lets the child run while its output is read, so that it never blocks on a full pipe.
void RunFor(CChildProcess& child, int ms) { child.WaitForOutput("\x01", ms); }

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// One of the misbehaving servers of flaky_servers.py, on a port the kernel picked.
class CFlakyServer {
public:
    explicit CFlakyServer(std::vector<std::string> args) : m_process(kPython, Prepend(std::move(args))) {
        if (!m_process.WaitForOutput("\n", 15000)) throw std::runtime_error("flaky server did not start");
        std::smatch m;
        std::string out = m_process.Output();
        if (!std::regex_search(out, m, std::regex("PORT (\\d+)\n"))) throw std::runtime_error(out);
        m_port = static_cast<uint16_t>(std::stoi(m[1]));
    }
    uint16_t Port() const { return m_port; }
    bool WaitFor(const std::string& text, int ms) { return m_process.WaitForOutput(text, ms); }
    std::string Output() {
        m_process.WaitForOutput("\x01", 200);
        return m_process.Output();
    }

private:
    static std::vector<std::string> Prepend(std::vector<std::string> args) {
        args.insert(args.begin(), kFlakyServers);
        return args;
    }
    CChildProcess m_process;
    uint16_t m_port = 0;
};

class RelaymarkdEnduranceTest : public ::testing::Test {
protected:
    void SetUp() override {
        store.WriteText("AddressCheckURL", web.Url() + "/");
        store.WriteText("ReleaseNotesURL", web.Url() + "/rmkrelnotes.xml");
        store.WriteText("DynDNSServer", dyndns.Url());
        store.WriteText("DynDNSHost", "home.example.org");
        store.WriteText("DynDNSUser", "dynuser");
        store.WriteText("DynDNSPassword", ScramblePassword("dyn secret"));
        store.WriteInt("Refresh", 0);  // a refresh on every pass
        dyndns.SetHandler([this](const CHttpRequest& q) {
            std::smatch m;
            std::regex myip("myip=([^&]*)");
            std::string ip = std::regex_search(q.target, m, myip) ? m[1].str() : "";
            Record("dyndns " + ip);
            return CHttpReply::Text(200, "good " + ip);
        });
    }

    void UseFtp(uint16_t port, const std::string& user, const std::string& password, const std::string& page) {
        WriteFileBytes("index.htm", page);
        store.WriteText("FTPSite", "127.0.0.1");
        store.WriteInt("Port", port);
        store.WriteText("User", user);
        store.WriteText("Password", ScramblePassword(password));
        store.WriteInt("PASV", 1);
        store.WriteText("Upload", "www");
        store.WriteText("Template", iso.WorkDir() + "/index.htm");
        store.WriteInt("UploadFTP", 1);
    }

    std::vector<std::string> Env() const { return {"XDG_CONFIG_HOME=" + iso.Root() + "/config", kTestTiming}; }

    void Record(std::string event) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_timeline.push_back(std::move(event));
    }
    std::vector<std::string> Timeline() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_timeline;
    }
    std::vector<std::string> DynDnsUpdates() {
        std::vector<std::string> updates;
        for (const std::string& e : Timeline())
            if (e.rfind("dyndns ", 0) == 0) updates.push_back(e.substr(7));
        return updates;
    }

    // SIGTERM ends it within 2 s, in order.
    void StopWithinTwoSeconds(CChildProcess& child) {
        auto start = steady_clock::now();
        child.Signal(SIGTERM);
        EXPECT_EQ(child.Wait(10000), 0);
        EXPECT_LT(steady_clock::now() - start, seconds(2));
        EXPECT_NE(child.Output().find("] Terminating\n"), std::string::npos) << child.Output();
    }

    CIsolatedSettings iso;
    CSettingsStore store{"Settings"};
    CHttpServer web;
    CHttpServer dyndns;

private:
    std::mutex m_lock;
    std::vector<std::string> m_timeline;
};

TEST_F(RelaymarkdEnduranceTest, FailingCheckPageNeverGetsAWrongAddressPublished) {
    CFtpServer ftp;
    ::mkdir(ftp.File("www").c_str(), 0755);
    UseFtp(ftp.Port(), ftp.User(), ftp.Password(), kTemplate);
    store.WriteInt("UploadDynDNS", 1);

    // One cycle of what a check page does on a bad day; the address it gives changes every cycle.
    enum Kind { Good, NotFound, Garbage, Hang, Closed, DeadPort, ErrorNamingAnAddress, NearMisses };
    const std::vector<Kind> cycle = {Good, NotFound, Garbage, Hang, Closed, DeadPort, ErrorNamingAnAddress, NearMisses};
    const size_t kCycles = 10;
    const size_t kPasses = kCycles * cycle.size();
    auto addressOf = [](size_t c) { return "198.51.100." + std::to_string(10 + c); };
    const std::string deadPort = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/";
    std::atomic<size_t> served{0};
    web.SetHandler([&](const CHttpRequest& q) {
        if (q.Path() != "/") return CHttpReply::Text(404, "");
        size_t n = served++;
        if (n >= kPasses) return CHttpReply::Text(404, "");
        size_t c = n / cycle.size();
        Kind kind = cycle[n % cycle.size()];
        // A hang costs the stall time-out: every third cycle is enough.
        if (kind == Hang && c % 3 != 0) kind = Closed;
        switch (kind) {
            case Good:
                Record("page " + addressOf(c));
                return CHttpReply::Text(200, "<html><body>Current IP Address: " + addressOf(c) + "</body></html>");
            case NotFound:
                Record("page 404");
                return CHttpReply::Text(404, "Not Found 203.0.113.99");
            case Garbage:
                Record("page garbage");
                return CHttpReply::Text(200, std::string(kPngStart, sizeof kPngStart - 1));
            case Hang:
                Record("page hang");
                return CHttpReply::Hang();
            case Closed:
                Record("page closed");
                return CHttpReply::CloseWithoutAnswer();
            case DeadPort:
                Record("page dead port");
                return CHttpReply::Redirect(deadPort);
            case ErrorNamingAnAddress:
                Record("page 503");
                return CHttpReply::Text(503, "Service Unavailable at 10.9.9.9, try 192.0.2.200");
            case NearMisses:
                Record("page near misses");
                return CHttpReply::Text(200, "Uptime 100.200 3.4 days, build 12.34.56 7, 1.2.3.4.5, 999.1.1.1");
        }
        return CHttpReply::Text(500, "");
    });

    CChildProcess child(RELAYMARKD_TEST_PATH, {}, Env());
    std::set<std::string> pages;                      // every version of the uploaded page seen along the way
    [[maybe_unused]] long rssEarly = 0, rssLate = 0;  // compared in the plain build only
    auto deadline = steady_clock::now() + seconds(120);
    while (served < kPasses && steady_clock::now() < deadline) {
        RunFor(child, 50);
        std::string page = ReadFileBytes(ftp.File("www/index.htm"));
        if (!page.empty()) pages.insert(page);
        if (!rssEarly && served >= 2 * cycle.size()) rssEarly = RssKb(child.Pid());
    }
    ASSERT_GE(served, kPasses) << "the monitor stopped going round: " << child.Output();
    RunFor(child, 300);
    rssLate = RssKb(child.Pid());
    StopWithinTwoSeconds(child);

    // Every address change went out exactly once, in order, and nothing else did.
    std::vector<std::string> expected;
    for (size_t c = 0; c < kCycles; ++c) expected.push_back(addressOf(c));
    EXPECT_EQ(DynDnsUpdates(), expected) << child.Output();
    // A pass whose refresh failed published nothing, not even the address found before.
    EXPECT_EQ(Count(child.Output(), "] Publishing IP Address via FTP - Done\n"), kCycles);
    // Each update followed a page that gave that very address.
    std::string lastPage;
    for (const std::string& e : Timeline()) {
        if (e.rfind("page ", 0) == 0) lastPage = e.substr(5);
        if (e.rfind("dyndns ", 0) == 0) {
            EXPECT_EQ(e.substr(7), lastPage);
        }
    }
    std::regex uploaded("[\\s\\S]*<body>(198\\.51\\.100\\.\\d+)</body></html>");
    std::set<std::string> published;
    for (const std::string& page : pages) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(page, m, uploaded)) << page;
        published.insert(m[1]);
    }
    for (const std::string& address : published)
        EXPECT_NE(std::find(expected.begin(), expected.end(), address), expected.end()) << address;
    EXPECT_NE(ReadFileBytes(ftp.File("www/index.htm")).find("<body>" + addressOf(kCycles - 1) + "<"),
              std::string::npos);
    // The only failures were the check page's; every publisher that was asked succeeded.
    std::istringstream lines(child.Output());
    std::vector<std::string> otherErrors;
    for (std::string line; std::getline(lines, line);)
        if (line.find("] ERR: ") != std::string::npos &&
            line.find("] ERR: Error finding web address - ") == std::string::npos)
            otherErrors.push_back(line);
    EXPECT_EQ(otherErrors, std::vector<std::string>{}) << child.Output();

#if !defined(__SANITIZE_ADDRESS__)
    // Memory stays flat over the passes (the sanitizers' own bookkeeping grows, so only the plain build).
    ASSERT_GT(rssEarly, 0);
    EXPECT_LE(rssLate, rssEarly + 1024) << "RSS grew from " << rssEarly << " KiB to " << rssLate << " KiB";
#endif
}

TEST_F(RelaymarkdEnduranceTest, FtpServerDroppingTheUploadIsSurvived) {
    CTempDir home;
    ::mkdir(home.File("www").c_str(), 0755);
    // Big enough that the drop comes in the middle of the transfer.
    std::string page = "<html><head></head><body><address>\n" + std::string(512 * 1024, 'x') + "\n</body></html>";
    CFlakyServer ftp({"ftp", home.Path(), "relay", "s3cret", "drop", "2", "65536"});
    UseFtp(ftp.Port(), "relay", "s3cret", page);
    store.WriteInt("UploadDynDNS", 1);
    web.Route("/", CHttpReply::Text(200, "Current IP Address: 192.0.2.71"));

    CChildProcess child(RELAYMARKD_TEST_PATH, {}, Env());
    const std::string expected = "<html><head>" + std::string(kTemplateMetaBlock) + "<body>192.0.2.71\n" +
                                 std::string(512 * 1024, 'x') + "\n</body></html>";
    std::set<std::string> seen;  // every version of the page on the server along the way
    auto deadline = steady_clock::now() + seconds(60);
    while (ReadFileBytes(home.File("www/index.htm")) != expected && steady_clock::now() < deadline) {
        RunFor(child, 20);
        std::string uploaded = ReadFileBytes(home.File("www/index.htm"));
        if (!uploaded.empty()) seen.insert(uploaded);
    }
    // A few more passes, each uploading again; a failed upload says no "Done".
    for (auto more = steady_clock::now() + seconds(20);
         Count(child.Output(), "] Publishing IP Address via FTP - Done\n") < 3 && steady_clock::now() < more;)
        RunFor(child, 50);
    StopWithinTwoSeconds(child);

    EXPECT_EQ(Count(ftp.Output(), "DROPPED"), 2u);
    const std::string& out = child.Output();
    EXPECT_GE(Count(out, "] ERR: "), 2u) << out;
    EXPECT_GE(Count(out, "] Publishing IP Address via FTP - Done\n"), 3u) << out;
    // The dropped uploads never left a torn page behind.
    EXPECT_EQ(seen, std::set<std::string>{expected});
    // A failed page step still lets the other publishers run, so the update went out after the first pass.
    EXPECT_EQ(DynDnsUpdates(), std::vector<std::string>{"192.0.2.71"});
}

TEST_F(RelaymarkdEnduranceTest, SmtpServerDroppingTheMessageIsSurvived) {
    CTempDir maildir;
    CFlakyServer smtp({"smtp", maildir.Path(), "drop", "2"});
    store.WriteInt("UploadEmail", 1);
    store.WriteText("EmailServer", "127.0.0.1:" + std::to_string(smtp.Port()));
    store.WriteText("EmailSender", "box@example.org");
    store.WriteText("EmailTo", "me@example.org");
    web.Route("/", CHttpReply::Text(200, "Current IP Address: 192.0.2.72"));

    CChildProcess child(RELAYMARKD_TEST_PATH, {}, Env());
    ASSERT_TRUE(child.WaitForOutput("] Publishing IP Address via Email - Done\n", 60000)) << child.Output();
    RunFor(child, 500);
    StopWithinTwoSeconds(child);

    EXPECT_EQ(Count(smtp.Output(), "DROPPED"), 2u);
    EXPECT_EQ(Count(child.Output(), "] ERR: Error publishing new address via Email - "), 2u) << child.Output();
    // Once delivered, the unchanged address is not mailed again.
    EXPECT_EQ(Count(child.Output(), "] Publishing IP Address via Email - Done\n"), 1u);
    EXPECT_FALSE(FileExists(maildir.File("message-2.eml")));
    EXPECT_NE(ReadFileBytes(maildir.File("message-1.eml")).find("Relaymark notification of address change: 192.0.2.72"),
              std::string::npos);
}

// The product itself, with its 10-second tick and real time-outs: whatever it is doing or waiting for,
// SIGTERM ends it within 2 s.
TEST_F(RelaymarkdEnduranceTest, SigtermEndsTheProductWithinTwoSecondsInEveryState) {
    CTempDir ftpHome, maildir;
    CFlakyServer stallingFtp({"ftp", ftpHome.Path(), "relay", "s3cret", "stall"});
    CFlakyServer stallingSmtp({"smtp", maildir.Path(), "stall"});
    CFileServer silentFtp(FileServerKind::Ftp, CFileServerOptions().SilentAfterStore());
    const std::string good = "Current IP Address: 192.0.2.73";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<bool(CChildProcess&)> reached;
    };
    auto saw = [](const char* text) { return [text](CChildProcess& c) { return c.WaitForOutput(text, 10000); }; };
    auto program = [&](const char* command) {
        return [&, command] {
            web.Route("/", CHttpReply::Text(200, good));
            dyndns.Route("/nic/update", CHttpReply::Text(200, "good 192.0.2.73"));
            store.WriteInt("UploadDynDNS", 1);
            store.WriteInt("CallExternal", 1);
            store.WriteText("External", command);
        };
    };
    auto programStarted = [](CChildProcess& c) { return c.WaitForOutput("] Calling external process: ", 10000); };
    const Case cases[] = {
        {"check page hangs", [&] { web.Route("/", CHttpReply::Hang()); },
         [&](CChildProcess&) { return web.WaitForRequests(1, 10000); }},
        {"waiting after a 404", [&] { web.Route("/", CHttpReply::Text(404, "")); },
         saw("] ERR: Error finding web address - Page Response 404\n")},
        {"waiting after garbage", [&] { web.Route("/", CHttpReply::Text(200, "\x01\x02 no address")); },
         saw("] ERR: Error finding web address - no address in the reply\n")},
        {"waiting after a dead port",
         [&] { store.WriteText("AddressCheckURL", "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/"); },
         saw("] ERR: Error finding web address - ")},
        {"waiting after a closed connection", [&] { web.Route("/", CHttpReply::CloseWithoutAnswer()); },
         saw("] ERR: Error finding web address - ")},
        {"waiting after publishing",
         [&] {
             web.Route("/", CHttpReply::Text(200, good));
             dyndns.Route("/nic/update", CHttpReply::Text(200, "good 192.0.2.73"));
             store.WriteInt("UploadDynDNS", 1);
         },
         saw("] Waiting for trigger\n")},
        {"DynDNS server hangs",
         [&] {
             web.Route("/", CHttpReply::Text(200, good));
             dyndns.Route("/nic/update", CHttpReply::Hang());
             store.WriteInt("UploadDynDNS", 1);
         },
         [&](CChildProcess&) { return dyndns.WaitForRequests(1, 10000); }},
        {"FTP server stalls the upload",
         [&] {
             web.Route("/", CHttpReply::Text(200, good));
             UseFtp(stallingFtp.Port(), "relay", "s3cret", kTemplate);
             ::mkdir((ftpHome.Path() + "/www").c_str(), 0755);
         },
         [&](CChildProcess&) { return stallingFtp.WaitFor("STALLED", 10000); }},
        {"FTP server takes the upload and goes silent",
         [&] {
             web.Route("/", CHttpReply::Text(200, good));
             UseFtp(silentFtp.Port(), silentFtp.User(), silentFtp.Password(), kTemplate);
             ::mkdir(silentFtp.File("www").c_str(), 0755);
         },
         [&](CChildProcess&) { return silentFtp.WaitFor("STORED", 10000); }},
        {"SMTP server stalls the message",
         [&] {
             web.Route("/", CHttpReply::Text(200, good));
             store.WriteInt("UploadEmail", 1);
             store.WriteText("EmailServer", "127.0.0.1:" + std::to_string(stallingSmtp.Port()));
             store.WriteText("EmailSender", "box@example.org");
             store.WriteText("EmailTo", "me@example.org");
         },
         [&](CChildProcess&) { return stallingSmtp.WaitFor("STALLED", 10000); }},
        // The program's group gets SIGTERM; one that ignores it is killed before the 2 s are over.
        {"the user's program runs", program("sleep 30 & echo $! > program.pid; wait"), programStarted},
        {"the user's program ignores SIGTERM", program("trap '' TERM; sleep 30 & echo $! > program.pid; wait"),
         programStarted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"UploadFTP", "UploadDynDNS", "UploadEmail", "CallExternal"}) store.WriteInt(name, 0);
        ::unlink("program.pid");
        store.WriteText("AddressCheckURL", web.Url() + "/");
        store.WriteText("LastAddress", "");
        c.arrange();
        CChildProcess child(RELAYMARKD_PATH, {}, {"XDG_CONFIG_HOME=" + iso.Root() + "/config"});
        ASSERT_TRUE(c.reached(child)) << child.Output();
        RunFor(child, 200);
        StopWithinTwoSeconds(child);
        // Whatever the program started went with it.
        if (FileExists("program.pid")) {
            EXPECT_TRUE(ProcessEnded(std::stoi(ReadFileBytes("program.pid")), 1000));
        }
    }
}

// A DynDNS server that sends a byte now and then never stalls; the request's deadline (here 2 s) ends the pass.
TEST_F(RelaymarkdEnduranceTest, TricklingServerIsCutOffByTheRequestDeadline) {
    web.Route("/", CHttpReply::Text(200, "Current IP Address: 192.0.2.76"));
    CHttpReply trickle = CHttpReply::Text(200, "good 192.0.2.76" + std::string(500, ' '));
    trickle.trickleMs = 250;
    dyndns.Route("/nic/update", trickle);
    store.WriteInt("UploadDynDNS", 1);
    auto start = steady_clock::now();
    CProcessResult r = RunProcess(RELAYMARKD_TEST_PATH, {"--once"}, {Env()[0], "RELAYMARK_TEST_TIMING=50,2,1,2"});
    EXPECT_LT(steady_clock::now() - start, seconds(6));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("] ERR: Error publishing new address via dynDNS - Timeout was reached"), std::string::npos)
        << r.out;
}

// SIGHUP: the settings are read again, and the next pass uses them; the program goes on.
TEST_F(RelaymarkdEnduranceTest, SighupReloadsTheSettingsForTheNextPass) {
    web.Route("/", CHttpReply::Text(200, "Current IP Address: 192.0.2.74"));
    CHttpServer otherPage;
    otherPage.Route("/", CHttpReply::Text(200, "Current IP Address: 192.0.2.75"));
    CChildProcess child(RELAYMARKD_TEST_PATH, {}, Env());
    ASSERT_TRUE(child.WaitForOutput("] Current Web address: 192.0.2.74\n", 10000)) << child.Output();
    store.WriteText("AddressCheckURL", otherPage.Url() + "/");
    RunFor(child, 300);
    EXPECT_EQ(otherPage.RequestCount(), 0u) << "read only when asked to";
    child.Signal(SIGHUP);
    EXPECT_TRUE(child.WaitForOutput("] Current Web address: 192.0.2.75\n", 10000)) << child.Output();
    EXPECT_NE(child.Output().find("] Signal Hangup - the settings are read again\n"), std::string::npos);
    StopWithinTwoSeconds(child);
}

}  // namespace
