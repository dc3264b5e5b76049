// Address refresh, the monitor loop's schedule, the release check and the orderly stop, against a
// loopback address page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "RecordingWindow.h"
#include "engine/Main.h"
#include "fixtures/HttpServer.h"
#include "fixtures/TempDir.h"
#include "log/Log.h"
#include "platform/Clock.h"

namespace {

using namespace std::chrono;
using Lines = std::vector<std::string>;

// Matches whole elements only, so a line that merely contains the text does not count.
bool Has(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each test gets isolated settings, a store on section "Settings", a loopback HTTP server and a
// recording window. SetUp points both URLs at that server and routes "/" to a page holding one
// address, so a test that changes nothing finds 203.0.113.7.
class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log is reset on both sides so that a log opened by one test (for example with Debug
        // on) does not carry into the next.
        ResetLogForTesting();
        // The trailing "/" makes the request path "/", which is the path AddressRequests counts.
        store.WriteText("AddressCheckURL", server.Url() + "/");
        store.WriteText("ReleaseNotesURL", server.Url() + "/rmkrelnotes.xml");
        server.Route("/", CHttpReply::Text(200, "<html><body>Current IP Address: 203.0.113.7</body></html>"));
    }
    void TearDown() override { ResetLogForTesting(); }

    std::unique_ptr<CMain> MakeEngine(CEngineOptions options = {}, const std::string& section = "Settings") {
        // Any timeouts the caller set are replaced with {2, 2}, so every engine made here gives up
        // quickly; the hung-request test builds its engine directly to keep longer ones.
        options.timeouts = {2, 2};
        return std::make_unique<CMain>(window, section, CSettingsFile::DefaultPath(), options);
    }
    // Only requests for "/" are counted, which leaves release-notes fetches out. The server keeps
    // its requests across engines, so the loop test subtracts a baseline.
    size_t AddressRequests() const {
        size_t n = 0;
        for (const CHttpRequest& r : server.Requests()) n += r.Path() == "/";
        return n;
    }

    // Declared before the store because members are constructed in declaration order: the
    // isolation is in place before the store below is built and written.
    CIsolatedSettings iso;
    CSettingsStore store{"Settings"};
    CHttpServer server;
    CRecordingWindow window;
};

TEST_F(MonitorTest, FindWebAddressReplies) {
    // 600 bytes of filler push the address past the 512 bytes that the "address beyond 512 bytes"
    // case expects to be searched.
    std::string big(600, 'x');
    // The binary case passes an explicit length of 14 because its literal holds a zero byte, which
    // would otherwise end the string early.
    const struct {
        const char* name;
        CHttpReply reply;
        unsigned result;
        std::string line;  // the error line, if any
        std::string address;
    } cases[] = {
        {"200 with an address", CHttpReply::Text(200, "Address 203.0.113.7"), 200, "", "203.0.113.7"},
        {"two addresses, the later wins", CHttpReply::Text(200, "1.1.1.1 and 192.0.2.9"), 200, "", "192.0.2.9"},
        {"204 empty", CHttpReply::Text(204, ""), 0, "ERR: Error finding web address - no address in the reply", ""},
        {"200 without address", CHttpReply::Text(200, "<html>Please log in</html>"), 0,
         "ERR: Error finding web address - no address in the reply", ""},
        {"address beyond 512 bytes", CHttpReply::Text(200, big + " 192.0.2.1"), 0,
         "ERR: Error finding web address - no address in the reply", ""},
        {"binary", CHttpReply::Text(200, std::string("\x00\xff\x01 192.0.2.1", 14)), 0,
         "ERR: Error finding web address - no address in the reply", ""},
        {"404", CHttpReply::Text(404, "Address 203.0.113.7"), 0, "ERR: Error finding web address - Page Response 404",
         ""},
        {"redirect loop", CHttpReply::Redirect("/"), 0, "ERR: Error finding web address - ", ""},
        {"hang", CHttpReply::Hang(), 0, "ERR: Error finding web address - ", ""},
        {"closed", CHttpReply::CloseWithoutAnswer(), 0, "ERR: Error finding web address - ", ""},
    };
    auto engine = MakeEngine();
    engine->InitialiseEngine();
    // One engine serves every case and each case only swaps the route. An address kept from an
    // earlier success therefore carries into later failures, which is why a failed case expects
    // whatever address was current before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.Clear();
        server.Route("/", c.reply);
        std::string before = engine->CurrentAddress();
        EXPECT_EQ(engine->FindWebAddress(""), c.result);
        // An empty expected address means the current address must be unchanged.
        EXPECT_EQ(engine->CurrentAddress(), c.address.empty() ? before : c.address);
        Lines p = window.Progress();
        if (c.line.empty()) {
            EXPECT_TRUE(p.empty());
        } else {
            ASSERT_EQ(p.size(), 1u);
            // Only the prefix is compared because the text after the dash depends on the transport
            // error; the next check still requires some detail after it.
            EXPECT_EQ(p[0].substr(0, c.line.size()), c.line);
            EXPECT_GT(p[0].size(), std::string("ERR: Error finding web address - ").size());
            // Every failing case must also leave the tray in the polling-error state.
            EXPECT_EQ(window.Of("tray").back(), std::to_string(TrayPollingError));
        }
    }
}

TEST_F(MonitorTest, RefusedPortAndExtraHeadersAndVerboseLines) {
    // Debug and DebugLevel 1 make the engine report the HTML and each address it finds, as the
    // expected lines show.
    store.WriteInt("Debug", 1);
    store.WriteInt("DebugLevel", 1);
    server.Route("/", CHttpReply::Text(200, "first 198.51.100.1 then 198.51.100.2"));
    auto engine = MakeEngine();
    engine->InitialiseEngine();
    window.Clear();
    // The extra header is passed as raw "Name: value" text, and the server must receive it
    // unchanged.
    EXPECT_EQ(engine->FindWebAddress("X-Probe: yes"), 200u);
    EXPECT_EQ(window.Progress(),
              (Lines{"FindWebAddress - HTML: first 198.51.100.1 then 198.51.100.2",
                     "FindWebAddress - Address: 198.51.100.1", "FindWebAddress - Address: 198.51.100.2"}));
    CHttpRequest r = server.Requests().back();
    EXPECT_EQ(r.Header("X-Probe"), "yes");
    EXPECT_EQ(r.version, "HTTP/1.0");
    EXPECT_EQ(r.Header("User-Agent"), "Relaymark");
    // With Debug on, a log file is created in the working directory.
    EXPECT_TRUE(FileExists("relaymark.log"));

    // Nothing listens on loopback port 1, so the connection is refused.
    store.WriteText("AddressCheckURL", "http://127.0.0.1:1/");
    // The store is read again so the new URL takes effect.
    engine->LoadSettings();
    window.Clear();
    EXPECT_EQ(engine->FindWebAddress(""), 0u);
    Lines p = window.Progress();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].rfind("ERR: Error finding web address - ", 0), 0u);
    // The refused-connection message must stay a single progress line with no line breaks or tabs.
    EXPECT_EQ(p[0].find_first_of("\r\n\t"), std::string::npos);
    // The failure keeps the later of the two addresses found by the previous call.
    EXPECT_EQ(engine->CurrentAddress(), "198.51.100.2");
}

TEST_F(MonitorTest, RefreshKeepsLastAddressNewAddressAndTheBudget) {
    auto engine = MakeEngine();
    engine->InitialiseEngine();
    engine->RefreshAddress();
    // A successful refresh stores the address in LastAddress and raises NewAddress.
    EXPECT_EQ(store.ReadText("LastAddress", ""), "203.0.113.7");
    EXPECT_EQ(store.ReadInt("NewAddress", 0), 1);
    EXPECT_EQ(window.Of("address").back(), "Current Web address: 203.0.113.7");

    // The flag is cleared by hand so the next refresh can show whether it raises it again.
    store.WriteInt("NewAddress", 0);
    struct stat before {
    }, after{};
    ASSERT_EQ(::stat(iso.ConfigPath().c_str(), &before), 0);
    engine->RefreshAddress();  // same address: the flag is left alone, and the file is not rewritten
    EXPECT_EQ(store.ReadInt("NewAddress", -1), 0);
    ASSERT_EQ(::stat(iso.ConfigPath().c_str(), &after), 0);
    // Inode numbers are compared, so a rewrite that replaced the file with a new one would be
    // caught.
    EXPECT_EQ(after.st_ino, before.st_ino);

    server.Route("/", CHttpReply::Text(500, ""));
    engine->RefreshAddress();  // failure empties LastAddress
    EXPECT_EQ(store.ReadText("LastAddress", "?"), "");
    EXPECT_EQ(window.Of("address").back(), "WARNING: Unable to refresh Web Address. Retrying...");
    EXPECT_EQ(engine->RestartBudget(), 3);  // without "Reboot" untouched

    server.Route("/", CHttpReply::Text(200, "203.0.113.7"));
    engine->RefreshAddress();  // so the same address is news again
    // The failure emptied LastAddress, so the unchanged address counts as new again and raises the
    // flag.
    EXPECT_EQ(store.ReadInt("NewAddress", 0), 1);

    // With "Reboot": three failures warn, the fourth restarts.
    store.WriteInt("Reboot", 1);
    engine->LoadSettings();
    server.Route("/", CHttpReply::Text(503, ""));
    // With Reboot on, each failure spends one unit of the budget, 3 to 0, showing only warnings
    // and no countdown.
    for (int i = 0; i < 3; ++i) engine->RefreshAddress();
    EXPECT_EQ(window.Count("countdown"), 0);
    EXPECT_EQ(engine->RestartBudget(), 0);
    // A fourth failure with the budget at 0 shows the error line and starts exactly one restart
    // countdown.
    engine->RefreshAddress();
    EXPECT_EQ(window.Count("countdown"), 1);
    EXPECT_EQ(window.Of("address").back(), "ERROR: Unable to refresh Web Address. Rebooting.");
    server.Route("/", CHttpReply::Text(200, "203.0.113.7"));
    engine->RefreshAddress();
    // One success refills the budget to 3.
    EXPECT_EQ(engine->RestartBudget(), 3);
}

// Twelve passes are observed for each setting. Refresh 30 and 25 both give a refresh on every
// fourth pass (3, 7, 11); 300 gives none in that span; 0 refreshes on every pass; and Autostart 0
// sends no address request at all.
TEST_F(MonitorTest, LoopSchedule) {
    const struct {
        int autostart;
        int refresh;
        std::vector<unsigned> expected;  // pass numbers of counted refreshes among the first 12
    } cases[] = {
        {1, 30, {3, 7, 11}}, {1, 300, {}}, {1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {1, 25, {3, 7, 11}}, {0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.autostart) + "/" + std::to_string(c.refresh));
        store.WriteInt("Autostart", c.autostart);
        store.WriteInt("Refresh", c.refresh);
        window.Clear();
        size_t base = AddressRequests();
        size_t before = 0;
        std::vector<unsigned> passes;
        std::unique_ptr<CMain> engine;
        CEngineOptions options;
        // The hook runs once per pass with its number. It records the pass when the address
        // request count has grown since the previous call, and at pass 11 it asks to stop.
        options.waitHook = [&](unsigned pass) {
            size_t now = AddressRequests() - base;
            if (now > before) passes.push_back(pass);
            before = now;
            // The lambda captures engine by reference, and engine is only assigned below, after
            // the options holding the hook are built.
            if (pass == 11) engine->RequestTerminate();
        };
        engine = MakeEngine(options);
        engine->Initialise();
        // The test waits for the monitor to report that it finished, then waits for the monitor
        // itself before reading results.
        ASSERT_TRUE(window.WaitFor([&] { return window.Count("finished") == 1; }, seconds(20)));
        engine->WaitForMonitor();
        // The start-up refresh (Autostart) lands before the first wait too; only period 0 refreshes on pass 0.
        std::vector<unsigned> counted;
        for (unsigned p : passes)
            if (p > 0 || c.refresh == 0) counted.push_back(p);
        EXPECT_EQ(counted, c.expected);
        EXPECT_EQ(AddressRequests() - base > 0, c.autostart == 1);
        Lines p = window.Progress();
        EXPECT_EQ(p.front(), "Starting Relaymark");
        // The last two progress lines must be "Signal Terminate" and then "Terminating".
        EXPECT_EQ(p[p.size() - 2], "Signal Terminate");
        EXPECT_EQ(p.back(), "Terminating");
    }
}

TEST_F(MonitorTest, StartButtonWaitsForTheCounterWhichSurvivesStop) {
    store.WriteInt("Refresh", 30);
    std::unique_ptr<CMain> engine;
    std::vector<unsigned> passes;
    size_t before = 0;
    CEngineOptions options;
    options.waitHook = [&](unsigned pass) {
        // No baseline is needed here because this test's server is fresh.
        size_t now = AddressRequests();
        if (now > before) passes.push_back(pass);
        before = now;
        // Start after pass 0; stop after pass 2 (counter 20); start again after pass 5.
        if (pass == 0 || pass == 2 || pass == 5) engine->ToggleRunning();
        if (pass == 9) engine->RequestTerminate();
    };
    engine = MakeEngine(options);
    engine->Initialise();
    ASSERT_TRUE(window.WaitFor([&] { return window.Count("finished") == 1; }, seconds(20)));
    engine->WaitForMonitor();
    // Running on passes 1, 2 (counter 10, 20), stopped 3-5, running 6 (30) and 7 (refresh).
    EXPECT_EQ(passes, (std::vector<unsigned>{7}));
    // Each toggle records one run state, so toggles at passes 0, 2 and 5 give on, off, on.
    EXPECT_EQ(window.Of("runstate"), (Lines{"1", "0", "1"}));
}

TEST_F(MonitorTest, ReleaseCheckHourlyAndUpdatePage) {
    long long t = 1796569793;
    // The clock now reads t, so the test moves time just by changing t.
    SetTimeSourceForTesting([&t] { return system_clock::time_point(seconds(t)); });
    server.Route(
        "/rmkrelnotes.xml",
        CHttpReply::Text(200, "<r><currentversion>3.1.0.0</currentversion><url>http://example.org/dl</url></r>"));
    auto engine = MakeEngine();
    engine->InitialiseEngine();
    auto notesRequests = [&] {
        size_t n = 0;
        for (const CHttpRequest& r : server.Requests()) n += r.Path() == "/rmkrelnotes.xml";
        return n;
    };
    engine->CheckForNewRelease();
    EXPECT_EQ(notesRequests(), 1u);
    EXPECT_TRUE(engine->IsNewerReleaseAvailable());
    EXPECT_EQ(engine->LatestVersionText(), "3.1.0.0");
    EXPECT_EQ(engine->DownloadUrl(), "http://example.org/dl");
    // 3599 seconds after the first check is still inside the hour, so no request is sent.
    t += 3599;
    engine->CheckForNewRelease();
    EXPECT_EQ(notesRequests(), 1u);
    // At exactly 3600 seconds the next check fetches again.
    t += 1;
    // A failing check is silent and keeps what was known.
    server.Route("/rmkrelnotes.xml", CHttpReply::Text(404, ""));
    window.Clear();
    engine->CheckForNewRelease();
    EXPECT_EQ(notesRequests(), 2u);
    // A failing check must add no window events of any kind.
    EXPECT_TRUE(window.Events().empty());
    EXPECT_EQ(engine->LatestVersionText(), "3.1.0.0");

    const struct {
        const char* body;
        bool newer;
    } files[] = {
        {"<currentversion>3.0.7.5</currentversion>", false},
        {"<CURRENTVERSION>9.0.0.0</CURRENTVERSION>", false},  // not found: keeps 3.0.7.5
        {"<currentversion>5.0.0.0</currentversion>", true},
        {"<currentversion>3.0.7.5.1</currentversion>", true},
        {"<currentversion>3.0.8", true},  // truncated: keeps 3.0.7.5.1
    };
    for (const auto& f : files) {
        server.Route("/rmkrelnotes.xml", CHttpReply::Text(200, f.body));
        engine->GetLatestVersionAndURL();
        EXPECT_EQ(engine->IsNewerReleaseAvailable(), f.newer) << f.body;
    }
    // The real clock is restored so that later tests are unaffected.
    SetTimeSourceForTesting(nullptr);
}

TEST_F(MonitorTest, StopAbandonsAHungRequestAtOnce) {
    server.Route("/", CHttpReply::Hang());
    store.WriteInt("Autostart", 1);
    CEngineOptions options;
    // The long timeouts make a quick return possible only by abandoning the request, not by
    // waiting for it to time out.
    options.timeouts = {30, 60};
    auto engine = std::make_unique<CMain>(window, "Settings", CSettingsFile::DefaultPath(), options);
    engine->Initialise();
    // The test waits up to 5000 ms for the hanging request to reach the server before stopping.
    ASSERT_TRUE(server.WaitForRequests(1, 5000));
    auto start = steady_clock::now();
    engine->RequestTerminate();
    ASSERT_TRUE(window.WaitFor([&] { return window.Count("finished") == 1; }, seconds(10)));
    engine->WaitForMonitor();
    // Five seconds is far below either timeout.
    EXPECT_LT(steady_clock::now() - start, seconds(5));
    Lines p = window.Progress();
    EXPECT_EQ(p.back(), "Terminating");
    EXPECT_FALSE(Has(p, "Trigger acquired"));  // nothing is published on the way out
}

// Start and Stop pressed, and settings written, while slow passes run: the record has one owner, the thread
// that runs the passes, which reads the store again only at the top of a pass. ThreadSanitizer runs this too.
TEST_F(MonitorTest, StopAndStartDuringPassesKeepTheRecordWhole) {
    // A second server stands in for the dynamic DNS endpoint. Its 30 ms delay, the page's 20 ms
    // delay and the 5 ms tick keep passes running while the toggles arrive.
    CHttpServer dyndns;
    dyndns.Route("/nic/update", [] {
        CHttpReply r = CHttpReply::Text(200, "good 203.0.113.7");
        r.delayMs = 30;
        return r;
    }());
    CHttpReply slowPage = CHttpReply::Text(200, "Current IP Address: 203.0.113.7");
    slowPage.delayMs = 20;
    server.Route("/", slowPage);
    store.WriteInt("Autostart", 1);
    store.WriteInt("Refresh", 0);
    store.WriteInt("UploadDynDNS", 1);
    store.WriteText("DynDNSServer", dyndns.Url());
    store.WriteText("DynDNSHost", "a.example.org");
    store.WriteInt("Debug", 1);
    CEngineOptions options;
    options.tick = milliseconds(5);
    auto engine = MakeEngine(options);
    engine->Initialise();
    ASSERT_TRUE(server.WaitForRequests(1, 5000));
    for (int i = 0; i < 40; ++i) {
        // A different host each time makes every pass send an update with what the record then holds.
        store.WriteText("DynDNSHost", "h" + std::to_string(i) + ".example.org");
        // Emptying LastAddress makes each pass find a new address, so each pass sends an update.
        store.WriteText("LastAddress", "");
        engine->ToggleRunning();
        std::this_thread::sleep_for(milliseconds(3));
        engine->ToggleRunning();
        CSettingsRecord copy = engine->SettingsCopy();
        // ".example.org" is 12 characters. For "h7.example.org" (14 characters), rfind gives 2,
        // which is 14 - 12, so only a whole host name passes.
        EXPECT_EQ(copy.DynDNSHost.rfind(".example.org"), copy.DynDNSHost.size() - 12);
        std::this_thread::sleep_for(milliseconds(7));
    }
    engine->RequestTerminate();
    engine->WaitForMonitor();
    EXPECT_EQ(window.Progress().back(), "Terminating");
    // Every update carried a whole host name that the store held at some time.
    ASSERT_GT(dyndns.RequestCount(), 0u);
    for (const CHttpRequest& r : dyndns.Requests()) {
        std::string target = r.target;
        size_t at = target.find("hostname=");
        ASSERT_NE(at, std::string::npos);
        // 9 is the length of "hostname=". With no '&' after it, find returns npos and substr takes
        // the rest of the target.
        std::string host = target.substr(at + 9, target.find('&', at) - at - 9);
        EXPECT_TRUE(host == "a.example.org" || (host[0] == 'h' && host.find(".example.org") != std::string::npos))
            << host;
    }
}

// Only a pass that found an address publishes: after a good pass, a failed one must not announce the
// address found before, which may no longer be ours.
TEST_F(MonitorTest, PassWithAFailedRefreshPublishesNothing) {
    store.WriteInt("Autostart", 1);
    store.WriteInt("Refresh", 0);
    store.WriteInt("UploadFTP", 1);  // no server: fails, which leaves NewAddress set for the next pass
    store.WriteText("FTPSite", "127.0.0.1:1");
    std::unique_ptr<CMain> engine;
    CEngineOptions options;
    options.waitHook = [&](unsigned pass) {
        // Pass 0 saw the default page; from then on the page answers 404, so later refreshes fail.
        if (pass == 0) server.Route("/", CHttpReply::Text(404, "Not Found"));
        if (pass == 2) engine->RequestTerminate();
    };
    engine = MakeEngine(options);
    engine->Initialise();
    ASSERT_TRUE(window.WaitFor([&] { return window.Count("finished") == 1; }, seconds(20)));
    engine->WaitForMonitor();
    Lines p = window.Progress();
    // Two triggers are expected, and both 404 lines must come from the failed passes after the
    // route changed.
    EXPECT_EQ(std::count(p.begin(), p.end(), "Trigger acquired"), 2) << ::testing::PrintToString(p);
    EXPECT_EQ(std::count(p.begin(), p.end(), "ERR: Error finding web address - Page Response 404"), 2);
    // The failed FTP upload leaves NewAddress set.
    EXPECT_EQ(store.ReadInt("NewAddress", 0), 1);
}

TEST_F(MonitorTest, InstanceNames) {
    // The text after the dot in the section name is the instance name. It appears in the title,
    // the agent name, both file names and the suffix.
    auto engine = MakeEngine({}, "Settings.home");
    engine->InitialiseEngine();
    EXPECT_EQ(engine->WindowTitle(), "Relaymark - v3.0.7.5 - home");
    EXPECT_EQ(engine->AgentName(), "Relaymark.home");
    EXPECT_EQ(engine->UploadWorkFile(), "./relaymark.upload.home.tmp");
    EXPECT_EQ(engine->LogFileName(), "./relaymark.home.log");
    EXPECT_EQ(engine->InstanceSuffix(), " (home)");
    // The plain "Settings" section has no instance part, so nothing is appended.
    auto plain = MakeEngine();
    plain->InitialiseEngine();
    EXPECT_EQ(plain->WindowTitle(), "Relaymark - v3.0.7.5");
    EXPECT_EQ(plain->UploadWorkFile(), "./relaymark.upload.tmp");
    EXPECT_EQ(plain->LogFileName(), "./relaymark.log");
    EXPECT_EQ(plain->InstanceSuffix(), "");
}

TEST_F(MonitorTest, ProgressTextIsCutAt8191) {
    auto engine = MakeEngine();
    std::string huge(20000, 'y');
    // The 20000-byte argument goes through a "%s" format, and the resulting line must be cut to
    // 8191 characters.
    engine->ReportProgress("%s", huge.c_str());
    EXPECT_EQ(window.Progress().back().size(), 8191u);
}

}  // namespace
