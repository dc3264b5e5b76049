// A main window with the real engine for a test: its own settings file and working folder, and a
// loopback server for the address-check page (the release notes there are missing unless a test
// serves them), so the engine reaches nothing else.
#pragma once

#include <gtest/gtest.h>

#include <QStringList>
#include <functional>
#include <memory>
#include <string>

#include "UiTestSupport.h"
#include "fixtures/HttpServer.h"
#include "fixtures/TempDir.h"
#include "ui/GeneralPage.h"
#include "ui/ProgressListBox.h"
#include "ui/RelaymarkDlg.h"

inline constexpr char kAddressPage[] =
    "<html><head><title>Current IP Check</title></head>"
    "<body>Current IP Address: 203.0.113.7</body></html>";

class CWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        TakeThreadWarnings();
    }
    void TearDown() override {
        window.reset();
        QStringList warnings = TakeThreadWarnings();
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    }

    CSettingsStore Store(const std::string& section = "Settings") {
        return CSettingsStore(section, settings.ConfigPath());
    }

    CRelaymarkDlg& Open(const std::string& section = "Settings", CEngineOptions options = {},
                        CStartOptions start = {}) {
        CSettingsStore store = Store(section);
        store.WriteText("AddressCheckURL", server.Url() + "/");
        store.WriteText("ReleaseNotesURL", server.Url() + "/rmkrelnotes.xml");
        window = std::make_unique<CRelaymarkDlg>(section, settings.ConfigPath(), std::move(options));
        window->SetTrayHostAvailable(true);
        if (beforeStart) beforeStart(*window);
        start.splashMs = 0;
        window->Start(start);
        EXPECT_TRUE(WaitUntil([&] { return window->CurrentTrayState() == TrayOffline || window->Running(); }));
        return *window;
    }

    // Closes the window and opens it again on the same settings, as a restart of the program would.
    CRelaymarkDlg& Reopen(const std::string& section = "Settings") {
        window.reset();
        return Open(section);
    }

    template <class T>
    T& Control(const CResourceId& id) {
        T* control = FindControl<T>(*window, id);
        EXPECT_NE(control, nullptr) << id.name;
        return *control;
    }

    QStringList Lines() {
        QStringList lines;
        CProgressListBox& list = window->GeneralPage().ProgressList();
        for (int row = 0; row < list.count(); ++row) lines << list.item(row)->text().section(QStringLiteral("] "), 1);
        return lines;
    }

    // Runs on each window Open makes, before it starts.
    std::function<void(CRelaymarkDlg&)> beforeStart;
    CIsolatedSettings settings;
    CHttpServer server{[](const CHttpRequest& request) {
        return request.Path() == "/" ? CHttpReply::Text(200, kAddressPage) : CHttpReply::Text(404, "");
    }};
    std::unique_ptr<CRelaymarkDlg> window;
};
