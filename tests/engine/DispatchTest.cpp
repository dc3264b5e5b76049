// The upload dispatch's decisions and the restart rule, with the publishers scripted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "RecordingWindow.h"
#include "engine/Main.h"
#include "fixtures/HttpServer.h"
#include "fixtures/TempDir.h"
#include "platform/Process.h"
#include "publish/Failure.h"

namespace {

class CScriptedMain : public CMain {
public:
    using CMain::CMain;
    int PublishFtp() override { return Publish("FTP", 'F'); }
    int PublishDynDns() override { return Publish("DynDNS", 'D'); }
    int PublishEmail() override { return Publish("Email", 'E'); }

    // The methods that fail: an upper-case letter fails as a connection would (the restart rule counts it),
    // a lower-case one as a refusal (reported and held; the rule does not count it). Empty: all deliver.
    std::string failing;
    std::string calls;

private:
    int Publish(const char* name, char letter) {
        calls += calls.empty() ? name : std::string(",") + name;
        bool counted = failing.find(letter) != std::string::npos;
        bool refused = failing.find(static_cast<char>(letter - 'A' + 'a')) != std::string::npos;
        if (!counted && !refused) return 1;
        return Fail(*this, counted ? FailureKind::Transient : FailureKind::Refused,
                    std::string("ERR: ") + name + " server down");
    }
};

class DispatchTest : public ::testing::Test {
protected:
    CIsolatedSettings iso;
    CRecordingWindow window;
};

// Several passes of one engine: which methods each pass sends, what it reports, the flag, the budget (which
// every successful refresh fills again) and the external program.
TEST_F(DispatchTest, DecisionTableOverSeveralPasses) {
    struct Pass {
        const char* address;   // what the check page says
        const char* failing;   // see CScriptedMain
        const char* change;    // a setting changed before the pass ("Name=value"), or ""
        const char* calls;     // the methods sent, in order
        const char* lastLine;  // before "Waiting for trigger", or the abandon line
        int flagAfter;
        int budgetAfter;
        bool external;
    };
    const char* const kNoChange = "No Change in IP Address - abandoning upload and waiting for trigger.";
    const struct {
        const char* name;
        int ftp, dyndns, email, ifChanged;
        std::vector<Pass> passes;
    } cases[] = {
        {"no method",
         0,
         0,
         0,
         0,
         {{"192.0.2.1", "", "", "", "No Upload method selected - abandoning upload and waiting for trigger.", 1, 3,
           false}}},
        {"e-mail down for three passes: one DynDNS update, the mail when the server is back",
         0,
         1,
         1,
         0,
         {{"192.0.2.1", "E", "", "DynDNS,Email", "1 Retry...Trying again", 1, 2, false},
          {"192.0.2.1", "E", "", "Email", "1 Retry...Trying again", 1, 2, false},
          {"192.0.2.1", "E", "", "Email", "1 Retry...Trying again", 1, 2, false},
          {"192.0.2.1", "", "", "Email", "External Process done. Exit Code: 7", 0, 3, true},
          {"192.0.2.1", "", "", "", "External Process done. Exit Code: 7", 0, 3, true}}},
        {"FTP down: DynDNS and e-mail still go, the page when FTP is back",
         1,
         1,
         1,
         0,
         {{"192.0.2.1", "F", "", "FTP,DynDNS,Email", "1 Retry...Trying again", 1, 2, false},
          {"192.0.2.1", "", "", "FTP", "External Process done. Exit Code: 7", 0, 3, true},
          {"192.0.2.2", "", "", "FTP,DynDNS,Email", "External Process done. Exit Code: 7", 0, 3, true}}},
        {"Upload if Changed: the page goes with a change, and again after a failed upload",
         1,
         0,
         0,
         1,
         {{"192.0.2.1", "", "", "FTP", "External Process done. Exit Code: 7", 0, 3, true},
          {"192.0.2.1", "", "", "", kNoChange, 0, 3, false},
          {"192.0.2.2", "F", "", "FTP", "1 Retry...Trying again", 1, 2, false},
          {"192.0.2.2", "", "", "FTP", "External Process done. Exit Code: 7", 0, 3, true},
          {"192.0.2.2", "", "", "", kNoChange, 0, 3, false}}},
        {"a method's own settings make it due again, another method's do not",
         0,
         1,
         1,
         1,
         {{"192.0.2.1", "", "", "DynDNS,Email", "External Process done. Exit Code: 7", 0, 3, true},
          {"192.0.2.1", "", "EmailTo=b@example.org", "Email", "External Process done. Exit Code: 7", 0, 3, true},
          {"192.0.2.1", "", "DynDNSHost=new.example.org", "DynDNS", "External Process done. Exit Code: 7", 0, 3, true},
          {"192.0.2.1", "", "Template=other.htm", "", kNoChange, 0, 3, false}}},
        {"several failures count the pass once; a refusal does not count",
         1,
         1,
         1,
         0,
         {{"192.0.2.1", "FDE", "", "FTP,DynDNS,Email", "1 Retry...Trying again", 1, 2, false},
          {"192.0.2.1", "d", "", "FTP,DynDNS,Email", "ERR: DynDNS server down", 1, 3, false},
          {"192.0.2.1", "", "", "FTP,DynDNS", "External Process done. Exit Code: 7", 0, 3, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CIsolatedSettings isolated;
        CHttpServer page;
        CScriptedMain engine(window, "Settings");
        CSettingsStore& store = engine.Store();
        store.WriteText("AddressCheckURL", page.Url() + "/");
        store.WriteInt("UploadFTP", c.ftp);
        store.WriteInt("UploadDynDNS", c.dyndns);
        store.WriteInt("UploadEmail", c.email);
        store.WriteInt("UploadIfChanged", c.ifChanged);
        store.WriteInt("Reboot", 1);
        store.WriteInt("CallExternal", 1);
        store.WriteText("External", "exit 7");
        engine.InitialiseEngine();
        int n = 0;
        for (const Pass& pass : c.passes) {
            SCOPED_TRACE("pass " + std::to_string(++n));
            if (*pass.change) {
                std::string change = pass.change;
                store.WriteText(change.substr(0, change.find('=')), change.substr(change.find('=') + 1));
                engine.LoadSettings();
            }
            page.Route("/", CHttpReply::Text(200, std::string("Address ") + pass.address));
            engine.RefreshAddress();
            window.Clear();
            engine.calls.clear();
            engine.failing = pass.failing;
            engine.DispatchUpload();

            EXPECT_EQ(engine.calls, pass.calls);
            std::vector<std::string> p = window.Progress();
            ASSERT_GE(p.size(), 2u);
            EXPECT_EQ(p.front(), "Trigger acquired");
            if (std::string(pass.lastLine).find("abandoning") != std::string::npos) {
                EXPECT_EQ(p, (std::vector<std::string>{"Trigger acquired", pass.lastLine}));
            } else {
                EXPECT_EQ(p.back(), "Waiting for trigger");
                EXPECT_EQ(p[p.size() - 2], pass.lastLine);
            }
            // Every failure is reported in its own words, and the retry line comes once.
            for (char letter : std::string(pass.failing)) {
                const char* name = (letter | 0x20) == 'f' ? "FTP" : (letter | 0x20) == 'd' ? "DynDNS" : "Email";
                EXPECT_NE(std::find(p.begin(), p.end(), std::string("ERR: ") + name + " server down"), p.end());
            }
            EXPECT_LE(std::count_if(p.begin(), p.end(),
                                    [](const std::string& l) { return l.find("Retry") != std::string::npos; }),
                      1);
            EXPECT_EQ(store.ReadInt("NewAddress", -1), pass.flagAfter);
            EXPECT_EQ(engine.RestartBudget(), pass.budgetAfter);
            bool ranExternal = std::find(p.begin(), p.end(), "External Process done. Exit Code: 7") != p.end();
            EXPECT_EQ(ranExternal, pass.external);
        }
    }
}

// Delivery state from before this engine, or written by hand with garbage, reads as not delivered: each
// enabled method is sent once for the current address, then not again.
TEST_F(DispatchTest, MissingOrGarbledDeliveryStateSendsOnce) {
    CHttpServer page;
    page.Route("/", CHttpReply::Text(200, "Address 192.0.2.1"));
    for (const char* garbage : {"", "not an address", "192.0.2.1"}) {
        SCOPED_TRACE(garbage);
        CIsolatedSettings isolated;
        CScriptedMain engine(window, "Settings");
        CSettingsStore& store = engine.Store();
        store.WriteText("AddressCheckURL", page.Url() + "/");
        store.WriteInt("UploadDynDNS", 1);
        store.WriteText("LastAddress", "192.0.2.1");
        store.WriteInt("NewAddress", 0);
        store.WriteText("DynDNSDelivered", garbage);
        store.WriteText("DynDNSDeliveredAt", "yesterday");
        engine.InitialiseEngine();
        for (const char* expected : {"DynDNS", ""}) {
            engine.calls.clear();
            engine.RefreshAddress();
            engine.DispatchUpload();
            EXPECT_EQ(engine.calls, expected);
        }
        EXPECT_EQ(store.ReadText("DynDNSDelivered", ""), "192.0.2.1");
        EXPECT_GT(std::stoll(store.ReadText("DynDNSDeliveredAt", "0")), 0);
    }
}

TEST_F(DispatchTest, ExternalProgramLines) {
    const struct {
        const char* command;
        const char* line;
    } cases[] = {
        {"exit 255", "External Process done. Exit Code: 255"},
        {"kill -TERM $$", "External Process done. Exit Code: 143"},
        {"/no/such/program", "External Process done. Exit Code: 127"},
    };
    for (const auto& c : cases) {
        window.Clear();
        CScriptedMain engine(window, "Settings");
        engine.Store().WriteInt("UploadFTP", 1);
        engine.Store().WriteInt("CallExternal", 1);
        engine.Store().WriteText("External", c.command);
        engine.LoadSettings();
        engine.DispatchUpload();
        std::vector<std::string> p = window.Progress();
        EXPECT_NE(std::find(p.begin(), p.end(), c.line), p.end()) << c.command;
    }
    // Ticked with an empty program: no line at all.
    window.Clear();
    CScriptedMain engine(window, "Settings");
    engine.Store().WriteInt("UploadFTP", 1);
    engine.Store().WriteInt("CallExternal", 1);
    engine.Store().WriteText("External", "");
    engine.LoadSettings();
    engine.DispatchUpload();
    EXPECT_EQ(window.Progress(), (std::vector<std::string>{"Trigger acquired", "Waiting for trigger"}));
}

TEST_F(DispatchTest, RestartBudgetSequenceThroughTheInjectedCommand) {
    CTempDir dir;
    const std::string marker = dir.File("restarts");
    CScriptedMain engine(window, "Settings");
    engine.Store().WriteInt("UploadFTP", 1);
    engine.Store().WriteInt("Reboot", 1);
    engine.LoadSettings();
    engine.failing = "F";
    engine.SetRestartBudget(3);
    window.onCountdown = [&] {
        std::string err;
        ::setenv("RELAYMARK_RESTART_COMMAND", ("echo x >> '" + marker + "'").c_str(), 1);
        RequestSystemRestart(err);
        ::setenv("RELAYMARK_RESTART_COMMAND", "true", 1);
    };
    std::vector<std::string> retries;
    for (int i = 0; i < 5; ++i) {
        window.Clear();
        engine.DispatchUpload();
        for (const std::string& line : window.Progress())
            if (line.find("Retry") != std::string::npos) retries.push_back(line);
    }
    EXPECT_EQ(retries,
              (std::vector<std::string>{"1 Retry...Trying again", "2 Retry...Trying again", "3 Retry...Trying again"}));
    EXPECT_EQ(engine.RestartBudget(), 0);
    EXPECT_EQ(ReadFileBytes(marker), "x\nx\n");  // the 4th and 5th failures ask for the restart

    // Without "Reboot" the budget is left alone and nothing restarts.
    engine.Store().WriteInt("Reboot", 0);
    engine.LoadSettings();
    engine.SetRestartBudget(2);
    engine.DispatchUpload();
    EXPECT_EQ(engine.RestartBudget(), 2);
    EXPECT_EQ(ReadFileBytes(marker), "x\nx\n");
}

// Settings that cannot be read are never replaced by the defaults: at the start nothing is contacted; later,
// the engine goes on with the record and the state it had, and says why on every pass.
TEST_F(DispatchTest, UnreadableSettingsNeverTurnIntoDefaults) {
    CHttpServer page;
    page.Route("/", CHttpReply::Text(200, "Current IP Address: 198.51.100.80"));
    const std::string path = iso.ConfigPath();
    const std::string why = "ERR: Cannot read the settings file " + path + " - Is a directory";
    auto saw = [&](const std::string& line) {
        std::vector<std::string> lines = window.Progress();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // The default check page would be asked through this proxy; the loopback page directly.
    ::setenv("http_proxy", page.Url().c_str(), 1);
    ::setenv("no_proxy", "127.0.0.1", 1);
    {
        CSettingsStore("Settings").WriteInt("Port", 21);  // makes the folder
        std::filesystem::remove(path);
        std::filesystem::create_directory(path);
        CScriptedMain engine(window, "Settings");
        EXPECT_FALSE(engine.RunOnce());
        EXPECT_EQ(page.RequestCount(), 0u);
        EXPECT_TRUE(saw(why));
        EXPECT_TRUE(window.Of("address").size() <= 1) << "no refresh was tried";
        std::filesystem::remove(path);
    }
    CScriptedMain engine(window, "Settings");
    engine.Store().WriteText("AddressCheckURL", page.Url() + "/");
    engine.Store().WriteInt("UploadDynDNS", 1);
    ASSERT_TRUE(engine.RunOnce());
    EXPECT_EQ(engine.calls, "DynDNS");
    std::filesystem::rename(path, path + ".away");
    std::filesystem::create_directory(path);
    window.Clear();
    engine.RequestReload();
    EXPECT_TRUE(engine.RunOnce());
    EXPECT_EQ(page.RequestCount(), 2u);
    // The state of the first pass stands: the address is no news, so nothing is published again.
    EXPECT_EQ(engine.calls, "DynDNS");
    EXPECT_TRUE(saw(why));
    std::filesystem::remove(path);
    ::unsetenv("http_proxy");
    ::unsetenv("no_proxy");
}

}  // namespace
