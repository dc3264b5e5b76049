// The progress list: line format, the 251-line cap, the selected newest line, the scroll range that
// follows the widest line, the colours of its rows, and lines from another thread arriving in order.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <memory>
#include <thread>

#include "UiTestSupport.h"
#include "engine/ProgressLine.h"
#include "fixtures/TempDir.h"
#include "ui/GeneralPage.h"
#include "ui/ProgressListBox.h"
#include "ui/RelaymarkDlg.h"

namespace {

// Each test gets its own list at 300 by 200, shown and exposed so that its geometry and scroll
// bars are real.
class ProgressListTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        m_list = std::make_unique<CProgressListBox>();
        list = m_list.get();
        list->resize(300, 200);
        list->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    }
    // TakeThreadWarnings must come back empty after every test.
    void TearDown() override { EXPECT_TRUE(TakeThreadWarnings().isEmpty()); }

    QString Line(int n) { return QStringLiteral("line %1").arg(n); }

    std::unique_ptr<CProgressListBox> m_list;
    CProgressListBox* list = nullptr;
};

TEST_F(ProgressListTest, LineIsStampedAndBreaksBecomeBlanks) {
    // The stamp is a bracketed two-digit time followed by a date with a four-digit year, then one
    // space and the text unchanged.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d \\d\\d/\\d\\d/\\d{4}\\] x 50%$"))
                    .match(QString::fromStdString(FormatProgressLine("x 50%")))
                    .hasMatch())
        << FormatProgressLine("x 50%");
    // A "\r\n" pair becomes two blanks, and a lone "\n" or "\r" one blank each, giving "a  b c d".
    list->AddLine(QStringLiteral("a\r\nb\nc\rd"));
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("a  b c d"));
}

TEST_F(ProgressListTest, KeepsAtMost251LinesAndSelectsTheNewest) {
    for (int n = 0; n < 251; ++n) list->AddLine(Line(n));
    EXPECT_EQ(list->count(), 251);
    EXPECT_EQ(list->item(0)->text(), Line(0));

    list->AddLine(Line(251));
    list->AddLine(Line(252));
    ASSERT_EQ(list->count(), 251);
    EXPECT_EQ(list->item(0)->text(), Line(2));
    EXPECT_EQ(list->item(250)->text(), Line(252));
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems().front(), list->item(250));
    EXPECT_EQ(list->currentRow(), 250);
    QTest::qWait(20);
    // The newest row is also scrolled into view, inside the viewport.
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualItemRect(list->item(250))));
}

TEST_F(ProgressListTest, ScrollRangeFollowsTheWidestLine) {
    QFontMetrics metrics(list->font());
    const QString shortLine = QStringLiteral("short");
    const QString middle = QStringLiteral("a middle line, wider than the list is when it is shown") + QString(20, 'm');
    const QString widest = middle + QStringLiteral(" and then some more text to make it the widest");
    // The extent is the text's advance plus 6 pixels.
    auto width = [&](const QString& text) { return metrics.horizontalAdvance(text) + 6; };

    EXPECT_EQ(list->HorizontalExtent(), 0);
    list->AddLine(shortLine);
    EXPECT_EQ(list->HorizontalExtent(), width(shortLine));
    list->AddLine(widest);
    list->AddLine(middle);
    EXPECT_EQ(list->HorizontalExtent(), width(widest));
    QTest::qWait(20);
    // The scroll range is the extent less the viewport width.
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), width(widest) - list->viewport()->width());

    // Row 1 holds the widest line; removing it brings the extent down to the next widest, the
    // middle line.
    delete list->takeItem(1);
    EXPECT_EQ(list->HorizontalExtent(), width(middle));
    QTest::qWait(20);
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), width(middle) - list->viewport()->width());

    list->clear();
    EXPECT_EQ(list->HorizontalExtent(), 0);
}

TEST_F(ProgressListTest, SelectedRowInHighlightOthersInWindowColours) {
    list->AddLine(Line(0));
    list->AddLine(Line(1));
    QTest::qWait(20);
    QImage image = list->viewport()->grab().toImage();
    // Sampling near the right edge avoids the text pixels, so only the row's background colour is
    // read.
    const int x = list->viewport()->width() - 10;
    auto colourOfRow = [&](int row) { return image.pixelColor(x, list->visualItemRect(list->item(row)).center().y()); };
    EXPECT_EQ(list->visualItemRect(list->item(0)).height(), list->RowHeight());
    // Row 1 is the newest line, so it is the selected row and is drawn in the highlight colour.
    EXPECT_EQ(colourOfRow(1), list->palette().color(QPalette::Highlight));
    EXPECT_EQ(colourOfRow(0), list->palette().color(QPalette::Base));
}

// The engine's lines come from its own thread; they must land in the order they were made.
TEST(ProgressListFromMonitor, LinesFromAnotherThreadArriveInOrder) {
    EnsureApplication();
    CIsolatedSettings settings;
    CRelaymarkDlg window("Settings", settings.ConfigPath());
    CProgressListBox& list = window.GeneralPage().ProgressList();

    std::thread monitor([&] {
        for (int n = 0; n < 300; ++n) window.AddProgressLine("line " + std::to_string(n));
    });
    monitor.join();
    ASSERT_TRUE(
        WaitUntil([&] { return list.count() == 251 && list.item(250)->text().endsWith(QStringLiteral("line 299")); }));
    for (int row = 0; row < list.count(); ++row)
        ASSERT_TRUE(list.item(row)->text().endsWith(QStringLiteral("] line %1").arg(row + 49))) << row;
    EXPECT_TRUE(TakeThreadWarnings().isEmpty());
}

}  // namespace
