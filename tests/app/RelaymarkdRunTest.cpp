// relaymarkd's run modes end to end: --once, the foreground run and its orderly stop, the console
// restart countdown.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "app/ConsoleWindow.h"
#include "fixtures/HttpServer.h"
#include "fixtures/Process.h"
#include "fixtures/TempDir.h"
#include "settings/Settings.h"

namespace {

using namespace std::chrono;

class RelaymarkdRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.Route("/", CHttpReply::Text(200, "<body>Current IP Address: 198.51.100.77</body>"));
        store.WriteText("AddressCheckURL", server.Url() + "/");
        store.WriteText("ReleaseNotesURL", server.Url() + "/rmkrelnotes.xml");
    }
    std::vector<std::string> Env() const { return {"XDG_CONFIG_HOME=" + iso.Root() + "/config"}; }

    CIsolatedSettings iso;
    CSettingsStore store{"Settings"};
    CHttpServer server;
};

TEST_F(RelaymarkdRunTest, OnceStoresTheAddressAndFlagsIt) {
    auto start = steady_clock::now();
    CProcessResult r = RunProcess(RELAYMARKD_PATH, {"--once"}, Env());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(store.ReadText("LastAddress", ""), "198.51.100.77");
    EXPECT_EQ(store.ReadInt("NewAddress", 0), 1);
    std::regex line(R"(\[\d\d:\d\d:\d\d \d\d/\d\d/\d{4}\] .*)");
    std::istringstream lines(r.out);
    std::vector<std::string> texts;
    for (std::string l; std::getline(lines, l);) {
        EXPECT_TRUE(std::regex_match(l, line)) << l;
        texts.push_back(l.substr(22));
    }
    EXPECT_EQ(texts,
              (std::vector<std::string>{"Starting Relaymark", "Current Web address: 198.51.100.77", "Trigger acquired",
                                        "No Upload method selected - abandoning upload and waiting for trigger."}));
    EXPECT_LT(steady_clock::now() - start, seconds(5));
}

TEST_F(RelaymarkdRunTest, OnceAgainstADeadPortFailsAtOnce) {
    store.WriteText("AddressCheckURL", "http://127.0.0.1:1/");
    store.WriteInt("UploadDynDNS", 1);
    store.WriteInt("NewAddress", 1);
    auto start = steady_clock::now();
    CProcessResult r = RunProcess(RELAYMARKD_PATH, {"--once"}, Env());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("] ERR: Error finding web address - "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Trigger acquired"), std::string::npos);  // 0.0.0.0 is never published
    EXPECT_LT(steady_clock::now() - start, seconds(5));
}

TEST_F(RelaymarkdRunTest, ForegroundRunLogsAndStopsInOrderOnSigterm) {
    CSettingsStore office("Settings.office");
    office.WriteText("AddressCheckURL", server.Url() + "/");
    office.WriteText("ReleaseNotesURL", server.Url() + "/rmkrelnotes.xml");
    office.WriteInt("Debug", 1);
    CChildProcess child(RELAYMARKD_PATH, {"Office"}, Env());
    ASSERT_TRUE(child.WaitForOutput("Trigger acquired", 10000)) << child.Output();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(5000), 0);
    const std::string& out = child.Output();
    size_t signal = out.find("] Signal Terminate\n"), terminating = out.find("] Terminating\n");
    ASSERT_NE(signal, std::string::npos) << out;
    ASSERT_NE(terminating, std::string::npos) << out;
    EXPECT_LT(signal, terminating);
    EXPECT_EQ(office.ReadText("LastAddress", ""), "198.51.100.77");

    std::string log = ReadFileBytes("relaymark.office.log");
    std::regex first(
        R"(\[(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d\] INFO: Starting Relaymark\r\n[^]*)");
    EXPECT_TRUE(std::regex_match(log, first)) << log;
    EXPECT_NE(log.find("] INFO: Terminating\r\n"), std::string::npos);
}

TEST_F(RelaymarkdRunTest, SigtermEndsItWithinTwoSecondsWhileTheServerHangs) {
    server.Route("/", CHttpReply::Hang());
    CChildProcess child(RELAYMARKD_PATH, {}, Env());
    ASSERT_TRUE(server.WaitForRequests(1, 10000));
    std::this_thread::sleep_for(milliseconds(300));
    auto start = steady_clock::now();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(10000), 0);
    EXPECT_LT(steady_clock::now() - start, seconds(2));
    EXPECT_NE(child.Output().find("] Terminating"), std::string::npos) << child.Output();
}

TEST_F(RelaymarkdRunTest, OnceStoppedBySigintWhileTheServerHangs) {
    server.Route("/", CHttpReply::Hang());
    CChildProcess child(RELAYMARKD_PATH, {"--once"}, Env());
    ASSERT_TRUE(server.WaitForRequests(1, 10000));
    auto start = steady_clock::now();
    child.Signal(SIGINT);
    EXPECT_EQ(child.Wait(10000), 0);
    EXPECT_LT(steady_clock::now() - start, seconds(2));
    EXPECT_NE(child.Output().find("] Terminating"), std::string::npos) << child.Output();
}

TEST(ConsoleCountdownTest, CountsDownAndRestartsOrIsCancelled) {
    CTempDir dir;
    const std::string marker = dir.File("restarted");
    ::setenv("RELAYMARK_RESTART_COMMAND", ("touch '" + marker + "'").c_str(), 1);

    std::ostringstream cancelledOut;
    CConsoleWindow cancelled(cancelledOut);
    std::thread canceller([&] {
        std::this_thread::sleep_for(milliseconds(1200));
        cancelled.CancelCountdown();
    });
    cancelled.RunRestartCountdown();
    canceller.join();
    EXPECT_FALSE(FileExists(marker));
    EXPECT_NE(cancelledOut.str().find("] 15 seconds\n"), std::string::npos);
    EXPECT_NE(cancelledOut.str().find("] Restart cancelled\n"), std::string::npos);

    std::ostringstream out;
    CConsoleWindow window(out);
    window.RunRestartCountdown();
    EXPECT_TRUE(FileExists(marker));
    std::string text = out.str();
    EXPECT_NE(text.find("] Relaymark needs to reboot your system in:\n"), std::string::npos);
    size_t last = 0;
    for (int s = 15; s >= 0; --s) {
        size_t at = text.find("] " + std::to_string(s) + " seconds\n");
        ASSERT_NE(at, std::string::npos) << s;
        EXPECT_GT(at, last);
        last = at;
    }
    ::setenv("RELAYMARK_RESTART_COMMAND", "true", 1);
}

}  // namespace
