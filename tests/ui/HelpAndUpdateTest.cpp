// The links ("display|target", only http and https opened), the Update Available page filled from a
// loopback release-notes file, the Help page and where the data files are looked for.
#include <gtest/gtest.h>

#include <atomic>

#include <QFile>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>
#include <set>
#include <thread>
#include <vector>

#include "WindowFixture.h"
#include "fixtures/Process.h"
#include "fixtures/TempDir.h"
#include "netservices/ReleaseCheck.h"
#include "resources/StringTable.h"
#include "ui/DataFiles.h"
#include "ui/HelpPage.h"
#include "ui/StaticLink.h"
#include "ui/UpdateSettings.h"

namespace {

// The first "|" splits display from target. Without one, the whole text is both, and an empty side
// stays empty.
TEST(Links, TextSplitsIntoDisplayAndTarget) {
    const struct {
        const char* text;
        const char* display;
        const char* target;
    } cases[] = {
        {"Release notes|host/rmkrelnotes.xml", "Release notes", "host/rmkrelnotes.xml"},
        {"http://host/file.tar.gz", "http://host/file.tar.gz", "http://host/file.tar.gz"},  // no "|"
        {"|http://host/", "", "http://host/"},
        {"a|b|c", "a", "b|c"},  // the first "|" splits
        {"shown|", "shown", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        CLinkText parsed = ParseLinkText(QString::fromUtf8(c.text));
        EXPECT_EQ(parsed.display.toStdString(), c.display) << c.text;
        EXPECT_EQ(parsed.target.toStdString(), c.target) << c.text;
    }
}

TEST(Links, OnlyWebAddressesAreOpened) {
    const struct {
        const char* target;
        const char* opened;  // empty: refused
    } cases[] = {
        {"http://updates.relaymark.invalid/rmkrelnotes.xml", "http://updates.relaymark.invalid/rmkrelnotes.xml"},
        {"HTTPS://host.example/get?v=3.1", "https://host.example/get?v=3.1"},
        {"updates.relaymark.invalid/rmkrelnotes.xml", "http://updates.relaymark.invalid/rmkrelnotes.xml"},
        {"127.0.0.1:8080/relaymark.tar.gz", "http://127.0.0.1:8080/relaymark.tar.gz"},
        {"localhost:8080", "http://localhost:8080"},
        {"  host.example/  ", "http://host.example/"},
        {"ftp://host.example/relaymark.tar.gz", ""},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"mailto:me@host.example", ""},
        {"data:text/html,hello", ""},
        {"http://", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinkTargetUrl(QString::fromUtf8(c.target)).toString().toStdString(), c.opened) << c.target;
}

// openUrl is replaced by a hook that records each URL and answers as the browser would. A refused
// target never reaches the hook. A target the browser fails to open is passed on, but the link
// stays unvisited. Only a successful open marks the link visited and gives it the visited colour,
// and the tooltip keeps the display text after the click.
TEST(Links, ClickOpensTheTargetTurnsPurpleOrBeepsAndStaysBlue) {
    const struct {
        const char* text;
        bool browserOpens;
        const char* expectOpened;  // empty: the browser is not asked
        bool visited;
    } cases[] = {
        {"Release notes|updates.relaymark.invalid/rmkrelnotes.xml", true,
         "http://updates.relaymark.invalid/rmkrelnotes.xml", true},
        {"https://host.example/relaymark.tar.gz", false, "https://host.example/relaymark.tar.gz", false},
        {"Download|javascript:alert(1)", true, "", false},
    };
    EnsureApplication();
    for (const auto& c : cases) {
        CStaticLink link(QString::fromUtf8(c.text));
        std::vector<QUrl> opened;
        link.openUrl = [&](const QUrl& url) {
            opened.push_back(url);
            return c.browserOpens;
        };
        const CLinkText parsed = ParseLinkText(QString::fromUtf8(c.text));
        EXPECT_EQ(link.text(), parsed.display) << c.text;
        EXPECT_EQ(link.toolTip(), parsed.display) << c.text;
        // rgb() carries alpha in its top byte, so masking with 0xFFFFFF leaves the red, green and
        // blue bytes that the colour constants hold.
        EXPECT_EQ(link.palette().color(QPalette::WindowText).rgb() & 0xFFFFFF, CStaticLink::kUnvisitedColour);
        EXPECT_TRUE(link.font().bold() && link.font().underline()) << c.text;
        EXPECT_EQ(link.font().pixelSize(), 16);
        link.show();
        QTest::mouseClick(&link, Qt::LeftButton);
        // expectOpened is empty for a refused target, so the hook must have been called exactly
        // once or never.
        ASSERT_EQ(opened.size(), *c.expectOpened ? 1u : 0u) << c.text;
        if (*c.expectOpened) {
            EXPECT_EQ(opened.front().toString().toStdString(), c.expectOpened);
        }
        EXPECT_EQ(link.Visited(), c.visited) << c.text;
        EXPECT_EQ(link.palette().color(QPalette::WindowText).rgb() & 0xFFFFFF,
                  c.visited ? CStaticLink::kVisitedColour : CStaticLink::kUnvisitedColour)
            << c.text;
        EXPECT_EQ(link.toolTip(), parsed.display) << c.text;
    }
}

TEST(Links, UpdatePageTextsKeepTheTargetWhole) {
    EXPECT_EQ(DownloadLinkText("http://host.example/a|b.tar.gz").toStdString(),
              "http://host.example/a%7Cb.tar.gz|http://host.example/a%7Cb.tar.gz");
    EXPECT_EQ(ReleaseNotesLinkText("http://updates.relaymark.invalid/rmkrelnotes.xml").toStdString(),
              "updates.relaymark.invalid/rmkrelnotes.xml|updates.relaymark.invalid/rmkrelnotes.xml");
    EXPECT_EQ(ReleaseNotesLinkText("https://host.example/rmkrelnotes.xml").toStdString(),
              "https://host.example/rmkrelnotes.xml|https://host.example/rmkrelnotes.xml");
}

using UpdatePageTest = CWindowTest;

// The engine finds 3.1.0.0 in a loopback release-notes file and passes it on at every pass; the page
// comes once, with both links.
TEST_F(UpdatePageTest, NewerReleaseAddsThePageOnceWithBothLinks) {
    // The loopback server answers only the release-notes path, with the newer version and the
    // download address; every other path gets 404.
    const std::string download = server.Url() + "/relaymark-3.1.0.0.tar.gz";
    server.SetHandler([&](const CHttpRequest& request) {
        if (request.Path() == "/rmkrelnotes.xml")
            return CHttpReply::Text(
                200, "<release><currentversion>3.1.0.0</currentversion><url>" + download + "</url></release>");
        return CHttpReply::Text(404, "");
    });
    CEngineOptions options;
    // A 10 ms tick and a wait hook that counts passes make the engine cycle quickly. Waiting for
    // more than 5 passes as well as the extra tab shows the page is not added again on later
    // passes.
    options.tick = std::chrono::milliseconds(10);
    std::atomic<int> passes{0};
    options.waitHook = [&](unsigned) {
        ++passes;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    CRelaymarkDlg& w = Open("Settings", options);
    // Every page of the caption table but the last, the Update Available page itself.
    const int pages = static_cast<int>(std::size(kPageCaptions)) - 1;
    ASSERT_TRUE(WaitUntil([&] { return w.Tabs().count() == pages + 1 && passes > 5; }));
    EXPECT_EQ(w.Tabs().count(), pages + 1);
    EXPECT_EQ(w.Tabs().tabText(pages), QStringLiteral("&Update Available"));
    ASSERT_EQ(w.Tabs().widget(pages), &w.UpdatePage());
    w.Tabs().setCurrentIndex(pages);

    // The current version label shows ProductVersionText, and the latest version label shows the
    // version read from the release notes.
    EXPECT_EQ(Control<QLabel>(IDC_CURRENT_VERSION).text().toStdString(), ProductVersionText());
    EXPECT_EQ(ProductVersionText(), "3.0.7.5");
    EXPECT_EQ(Control<QLabel>(IDC_LATEST_VERSION).text(), QStringLiteral("3.1.0.0"));
    CStaticLink& downloadLink = w.UpdatePage().DownloadLink();
    EXPECT_EQ(downloadLink.text().toStdString(), download);
    EXPECT_EQ(downloadLink.Target().toStdString(), download);
    const std::string notes = server.Url().substr(7) + "/rmkrelnotes.xml";
    CStaticLink& notesLink = w.UpdatePage().ReleaseNotesLink();
    EXPECT_EQ(notesLink.text().toStdString(), notes);
    EXPECT_EQ(notesLink.toolTip().toStdString(), notes);

    std::vector<QUrl> opened;
    for (CStaticLink* link : {&downloadLink, &notesLink}) {
        link->openUrl = [&](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        QTest::mouseClick(link, Qt::LeftButton);
        EXPECT_TRUE(link->Visited());
    }
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].toString().toStdString(), download);
    EXPECT_EQ(opened[1].toString().toStdString(), "http://" + notes);
}

using HelpPageTest = CWindowTest;

// The help file is located through a hook and read only when its tab is first shown, so HelpFile
// is empty before that. Clicked anchors never change the browser's source. Only the https link
// reaches openUrl; the in-page anchor and the mailto link are not opened outside.
TEST_F(HelpPageTest, ShowsTheHelpFileAndOpensOnlyWebLinksOutside) {
    CRelaymarkDlg& w = Open();
    CHelp& help = w.HelpPage();
    const QString file = QStringLiteral(RELAYMARK_SOURCE_DIR "/resources/relaymark.htm");
    help.locateHelpFile = [&] { return file; };
    std::vector<QUrl> opened;
    help.openUrl = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    EXPECT_TRUE(help.HelpFile().isEmpty()) << "read when the tab is first opened";
    w.Tabs().setCurrentWidget(&help);
    EXPECT_EQ(help.HelpFile(), file);
    EXPECT_EQ(help.Browser().documentTitle(), QStringLiteral("Relaymark Help"));

    emit help.Browser().anchorClicked(QUrl(QStringLiteral("#trouble")));
    emit help.Browser().anchorClicked(QUrl(QStringLiteral("mailto:me@host.example")));
    emit help.Browser().anchorClicked(QUrl(QStringLiteral("https://host.example/guide")));
    EXPECT_EQ(help.Browser().source(), QUrl::fromLocalFile(file)) << "a link never leaves the help file";
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), QUrl(QStringLiteral("https://host.example/guide")));
}

// With no help file found, the browser shows a plain message that names the file it looked for.
TEST_F(HelpPageTest, SaysPlainlyWhenTheHelpFileIsMissing) {
    CRelaymarkDlg& w = Open();
    w.HelpPage().locateHelpFile = [] { return QString(); };
    w.Tabs().setCurrentWidget(&w.HelpPage());
    EXPECT_TRUE(w.HelpPage().Browser().toPlainText().startsWith(QStringLiteral("Help file not found.")));
    EXPECT_TRUE(w.HelpPage().Browser().toPlainText().contains(QStringLiteral("relaymark.htm")));
}

// Every place the contents and the text point to exists in the file, and every picture is one of the
// icons the build paints beside the program.
TEST(HelpFile, LinksAndPicturesLand) {
    // Collects every named anchor and checks that each in-page href points at one of them, with
    // more than 10 such links. Each of the exactly 4 images must exist in the program's build
    // folder.
    QFile file(QStringLiteral(RELAYMARK_SOURCE_DIR "/resources/relaymark.htm"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    std::set<QString> anchors;
    for (const QRegularExpressionMatch& m :
         QRegularExpression(QStringLiteral("<a name=\"([^\"]+)\"")).globalMatch(html))
        anchors.insert(m.captured(1));
    int links = 0;
    for (const QRegularExpressionMatch& m :
         QRegularExpression(QStringLiteral("href=\"#([^\"]+)\"")).globalMatch(html)) {
        EXPECT_TRUE(anchors.count(m.captured(1))) << m.captured(1).toStdString();
        ++links;
    }
    EXPECT_GT(links, 10);
    int pictures = 0;
    for (const QRegularExpressionMatch& m :
         QRegularExpression(QStringLiteral("<img src=\"([^\"]+)\"")).globalMatch(html)) {
        EXPECT_TRUE(FileExists(RELAYMARK_APP_DIR "/" + m.captured(1).toStdString())) << m.captured(1).toStdString();
        ++pictures;
    }
    EXPECT_EQ(pictures, 4);
}

// With neither copy present the lookup gives an empty string. A copy in the share data folder
// under the same prefix as bin is found next, and a copy in the executable's own folder wins over
// it. The candidate list ends with the RELAYMARK_DATADIR folder.
TEST(DataFiles, BesideTheExecutableThenTheInstallationsDataFolder) {
    EnsureApplication();
    CTempDir prefix;
    const std::string bin = prefix.File("bin");
    const std::string data = prefix.File("share/relaymark");
    ASSERT_EQ(RunProcess("/bin/mkdir", {"-p", bin, data}).status, 0);
    const QString exeFolder = QString::fromStdString(bin);
    const QString name = QStringLiteral("no-such-relaymark-file.htm");

    EXPECT_TRUE(FindDataFile(name, exeFolder).isEmpty());
    WriteFileBytes(data + "/" + name.toStdString(), "installed");
    EXPECT_EQ(FindDataFile(name, exeFolder).toStdString(), data + "/" + name.toStdString());
    WriteFileBytes(bin + "/" + name.toStdString(), "beside");
    EXPECT_EQ(FindDataFile(name, exeFolder).toStdString(), bin + "/" + name.toStdString());
    EXPECT_EQ(DataFileCandidates(name, exeFolder).last(), QStringLiteral(RELAYMARK_DATADIR "/") + name);
}

}  // namespace
