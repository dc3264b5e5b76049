// The restart countdown with an injected clock: 15 seconds at open, the restart asked for at 0 and at a
// late negative tick, nothing at all after Cancel; and the whole path from failed refreshes with
// "Reboot" set to the restart command. The restart command only writes a marker file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "WindowFixture.h"
#include "fixtures/TempDir.h"
#include "ui/RestartDlg.h"

namespace {

// RELAYMARK_RESTART_COMMAND pointed at a command that appends a line to a marker file, for the
// object's life; the runner's harmless command comes back afterwards.
class CRestartMarker {
public:
    explicit CRestartMarker(const std::string& extra = "") {
        const char* old = std::getenv("RELAYMARK_RESTART_COMMAND");
        m_old = old ? old : "true";
        std::string command = "echo restart >> '" + Path() + "'" + extra;
        setenv("RELAYMARK_RESTART_COMMAND", command.c_str(), 1);
    }
    ~CRestartMarker() { setenv("RELAYMARK_RESTART_COMMAND", m_old.c_str(), 1); }

    std::string Path() const { return m_dir.File("restarts"); }
    // How many restarts were asked for.
    int Count() const {
        if (!FileExists(Path())) return 0;
        std::string text = ReadFileBytes(Path());
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

private:
    CTempDir m_dir;
    std::string m_old;
};

QString SecondsText(CRestartDlg& box) { return FindControl<QLabel>(box, IDC_SECONDS)->text(); }

TEST(RestartDlg, LooksLikeItsTemplateAndStaysOnTop) {
    EnsureApplication();
    CRestartDlg box([] { return 0u; });
    EXPECT_EQ(box.parentWidget(), nullptr);
    EXPECT_TRUE(box.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(box.windowModality(), Qt::ApplicationModal);
    QStringList texts;
    for (QLabel* label : box.findChildren<QLabel*>()) {
        if (!label->pixmap().isNull()) continue;
        texts << label->text();
        EXPECT_EQ(label->alignment(), Qt::AlignCenter) << label->text().toStdString();
    }
    EXPECT_EQ(texts, (QStringList{"Relaymark needs to reboot your system in:", "15 seconds",
                                  "Press 'Cancel' to abort this action."}));
    EXPECT_EQ(FindControl<QPushButton>(box, IDCANCEL)->text(), QStringLiteral("Cancel"));
    // The polling-error icon beside the first line.
    int icons = 0;
    for (QLabel* label : box.findChildren<QLabel*>()) icons += label->pixmap().isNull() ? 0 : 1;
    EXPECT_EQ(icons, 1);
}

TEST(RestartDlg, CountsDownAndRestartsAtZeroOrLater) {
    const struct {
        const char* name;
        uint32_t openedAt;
        uint32_t elapsedMs;
        const char* shown;
        bool restarts;
    } cases[] = {
        {"counting", 5000, 2600, "13 seconds", false},
        {"last second", 5000, 14999, "1 seconds", false},
        {"zero", 5000, 15000, "0 seconds", true},
        {"late tick", 5000, 17400, "-2 seconds", true},
        {"tick counter wrapped, counting", 0xFFFFF000u, 6000, "9 seconds", false},
        {"tick counter wrapped, zero", 0xFFFFF000u, 15000, "0 seconds", true},
    };
    EnsureApplication();
    for (const auto& c : cases) {
        CRestartMarker marker;
        uint32_t now = c.openedAt;
        CRestartDlg box([&] { return now; });
        box.show();
        EXPECT_EQ(SecondsText(box), QStringLiteral("15 seconds")) << c.name;
        now = c.openedAt + c.elapsedMs;  // wraps like the tick counter
        ASSERT_TRUE(WaitUntil([&] { return SecondsText(box) == c.shown; })) << c.name;
        if (c.restarts) {
            ASSERT_TRUE(WaitUntil([&] { return !box.isVisible(); })) << c.name;
            EXPECT_EQ(box.result(), CRestartDlg::kRestartRequested) << c.name;
            EXPECT_EQ(marker.Count(), 1) << c.name;
            EXPECT_TRUE(box.RestartError().empty()) << c.name;
        } else {
            QTest::qWait(CRestartDlg::kTimerMs + 100);
            EXPECT_TRUE(box.isVisible()) << c.name;
            EXPECT_EQ(marker.Count(), 0) << c.name;
        }
    }
}

TEST(RestartDlg, CancelOrEscapeClosesWithNothingElseDone) {
    const struct {
        const char* name;
        std::function<void(CRestartDlg&)> cancel;
    } cases[] = {
        {"Cancel button", [](CRestartDlg& box) { FindControl<QPushButton>(box, IDCANCEL)->click(); }},
        {"Escape key", [](CRestartDlg& box) { QTest::keyClick(&box, Qt::Key_Escape); }},
    };
    EnsureApplication();
    for (const auto& c : cases) {
        CRestartMarker marker;
        uint32_t now = 0;
        CRestartDlg box([&] { return now; });
        box.show();
        now = 14000;
        c.cancel(box);
        EXPECT_FALSE(box.isVisible()) << c.name;
        EXPECT_EQ(box.result(), CRestartDlg::kCancelled) << c.name;
        // The count does not go on behind the user's back.
        now = 60000;
        QTest::qWait(CRestartDlg::kTimerMs + 200);
        EXPECT_EQ(marker.Count(), 0) << c.name;
    }
}

class RestartFromTheEngine : public CWindowTest {};

// "Reboot" set and the address page down: the fourth failed refresh opens the countdown on top, and left
// alone it runs the restart command; a command that fails is reported.
TEST_F(RestartFromTheEngine, FourthFailedRefreshRunsTheCountdownToTheRestartCommand) {
    const struct {
        const char* name;
        const char* commandTail;
        bool refused;
    } cases[] = {
        {"restart requested", "", false},
        {"restart refused", "; echo 'not allowed' >&2; exit 1", true},
    };
    server.SetHandler([](const CHttpRequest&) { return CHttpReply::Text(503, "down"); });
    for (const auto& c : cases) {
        CRestartMarker marker(c.commandTail);
        Store().WriteInt("Reboot", 1);
        Store().WriteInt("Autostart", 1);
        Store().WriteInt("Refresh", 0);
        CEngineOptions options;
        options.tick = std::chrono::milliseconds(20);
        // A clock that runs 32 times fast: the box opens at 15 seconds and its first tick finds 0.
        QElapsedTimer real;
        real.start();
        bool shownOnTop = false;
        beforeStart = [&](CRelaymarkDlg& w) {
            w.restartClock = [&] {
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (auto* box = qobject_cast<CRestartDlg*>(top); box && box->isVisible())
                        shownOnTop = shownOnTop || ((box->windowFlags() & Qt::WindowStaysOnTopHint) &&
                                                    SecondsText(*box) == QStringLiteral("15 seconds"));
                return static_cast<uint32_t>(real.elapsed() * 32);
            };
        };
        Open("Settings", options);
        ASSERT_TRUE(WaitUntil([&] { return marker.Count() >= 1; }, 10000)) << c.name;
        EXPECT_TRUE(shownOnTop) << c.name;
        EXPECT_GE(Lines().filter(QStringLiteral("ERR: Error finding web address - Page Response 503")).size(), 4)
            << c.name;
        if (c.refused) {
            const QString refused = QStringLiteral("ERR: Failed to restart the system - '") +
                                    qEnvironmentVariable("RELAYMARK_RESTART_COMMAND") +
                                    QStringLiteral("' exited with code 1");
            EXPECT_TRUE(WaitUntil([&] { return Lines().contains(refused); })) << c.name;
        } else {
            EXPECT_TRUE(Lines().filter(QStringLiteral("Failed to restart")).isEmpty()) << c.name;
        }
        window.reset();
    }
}

// A stop asked for while the box counts (a logout's signal, say) cancels the restart.
TEST_F(RestartFromTheEngine, StopDuringTheCountdownCancelsTheRestart) {
    CRestartMarker marker;
    server.SetHandler([](const CHttpRequest&) { return CHttpReply::Text(503, "down"); });
    Store().WriteInt("Reboot", 1);
    Store().WriteInt("Autostart", 1);
    Store().WriteInt("Refresh", 0);
    CEngineOptions options;
    options.tick = std::chrono::milliseconds(20);
    bool asked = false;
    beforeStart = [&](CRelaymarkDlg& w) {
        w.restartClock = [&] {
            // The box is being opened: the stop comes while it counts, on real time.
            if (!asked) QTimer::singleShot(300, &w, [&w] { w.RequestExit(); });
            asked = true;
            return SystemTickCount();
        };
    };
    CRelaymarkDlg& w = Open("Settings", options);
    QSignalSpy finished(&w, &QDialog::finished);
    ASSERT_TRUE(WaitUntil([&] { return finished.count() == 1; }, 15000));
    EXPECT_TRUE(asked);
    EXPECT_EQ(marker.Count(), 0);
    EXPECT_TRUE(Lines().contains(QStringLiteral("Bye bye")));
}

}  // namespace
