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

namespace {

class CScriptedMain : public CMain {
public:
    using CMain::CMain;
    int PublishFtp() override { return Publish("FTP", ftp); }
    int PublishDynDns() override { return Publish("DynDNS", dyndns); }
    int PublishEmail() override { return Publish("Email", email); }

    int ftp = 1, dyndns = 1, email = 1;
    std::string calls;

private:
    int Publish(const char* name, int result) {
        calls += calls.empty() ? name : std::string(",") + name;
        if (!result) {
            SetTrayState(TrayPollingError);
            ApplyRestartRule();
        }
        return result;
    }
};

class DispatchTest : public ::testing::Test {
protected:
    CIsolatedSettings iso;
    CRecordingWindow window;
};

TEST_F(DispatchTest, DecisionTable) {
    const struct {
        const char* name;
        int ftp, dyndns, email, ifChanged, flag;
        int ftpOk, dyndnsOk, emailOk;
        const char* calls;
        const char* lastLine;  // before "Waiting for trigger", or the abandon line
        int flagAfter;
        bool external;
    } cases[] = {
        {"no method", 0, 0, 0, 0, 1, 1, 1, 1, "",
         "No Upload method selected - abandoning upload and waiting for trigger.", 1, false},
        {"unchanged, upload only on change", 1, 1, 1, 1, 0, 1, 1, 1, "",
         "No Change in IP Address - abandoning upload and waiting for trigger.", 0, false},
        {"unchanged, FTP still refreshes the page", 1, 1, 1, 0, 0, 1, 1, 1, "FTP", "", 0, true},
        {"unchanged, only DynDNS: nothing sent, flag written", 0, 1, 0, 0, 0, 1, 1, 1, "", "", 0, true},
        {"changed, all succeed", 1, 1, 1, 1, 1, 1, 1, 1, "FTP,DynDNS,Email", "", 0, true},
        {"FTP fails: chain stops", 1, 1, 1, 0, 1, 0, 1, 1, "FTP", "1 Retry...Trying again", 1, false},
        {"DynDNS fails: no e-mail", 1, 1, 1, 0, 1, 1, 0, 1, "FTP,DynDNS", "1 Retry...Trying again", 1, false},
        {"Email fails", 0, 1, 1, 0, 1, 1, 1, 0, "DynDNS,Email", "1 Retry...Trying again", 1, false},
        {"changed, Email only", 0, 0, 1, 1, 1, 1, 1, 1, "Email", "", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.Clear();
        CScriptedMain engine(window, "Settings");
        CSettingsStore& store = engine.Store();
        store.WriteInt("UploadFTP", c.ftp);
        store.WriteInt("UploadDynDNS", c.dyndns);
        store.WriteInt("UploadEmail", c.email);
        store.WriteInt("UploadIfChanged", c.ifChanged);
        store.WriteInt("NewAddress", c.flag);
        store.WriteInt("Reboot", 1);
        store.WriteInt("CallExternal", 1);
        store.WriteText("External", "exit 7");
        engine.LoadSettings();
        engine.ftp = c.ftpOk;
        engine.dyndns = c.dyndnsOk;
        engine.email = c.emailOk;
        engine.SetRestartBudget(3);

        engine.DispatchUpload();

        EXPECT_EQ(engine.calls, c.calls);
        std::vector<std::string> p = window.Progress();
        ASSERT_GE(p.size(), 2u);
        EXPECT_EQ(p.front(), "Trigger acquired");
        EXPECT_EQ(window.Of("tray").front(), std::to_string(TrayRunning));
        bool abandoned = std::string(c.lastLine).find("abandoning") != std::string::npos;
        if (abandoned) {
            EXPECT_EQ(p.back(), c.lastLine);
            EXPECT_EQ(p.size(), 2u);
        } else {
            EXPECT_EQ(p.back(), "Waiting for trigger");
            if (*c.lastLine) {
                EXPECT_EQ(p[p.size() - 2], c.lastLine);
            }
        }
        EXPECT_EQ(store.ReadInt("NewAddress", -1), c.flagAfter);
        bool ranExternal = std::find(p.begin(), p.end(), "External Process done. Exit Code: 7") != p.end();
        EXPECT_EQ(ranExternal, c.external);
        if (c.external) {
            EXPECT_NE(std::find(p.begin(), p.end(), "Calling external process: exit 7"), p.end());
            EXPECT_EQ(engine.RestartBudget(), 3);
        }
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
    engine.ftp = 0;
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
