// The splash: nothing shown without its bitmap; with it, centred, draggable, and closed only once the
// main window allows it.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "UiTestSupport.h"
#include "ui/SplashWnd.h"

namespace {

// Without the bitmap file, HasBitmap is false and ShowCentred leaves the window hidden.
TEST(Splash, MissingBitmapShowsNothing) {
    EnsureApplication();
    CSplashWnd splash(QStringLiteral("/nonexistent/RELAYMARK.BMP"));
    EXPECT_FALSE(splash.HasBitmap());
    splash.ShowCentred();
    EXPECT_FALSE(splash.isVisible());
}

TEST(Splash, CentredDraggableAndClosedOnlyWhenAllowed) {
    EnsureApplication();
    CSplashWnd splash(QStringLiteral(RELAYMARK_SOURCE_DIR "/resources/RELAYMARK.BMP"));
    ASSERT_TRUE(splash.HasBitmap());
    splash.ShowCentred();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
    // Centring is measured against the primary screen's available area, so it is not measured
    // against the full screen.
    EXPECT_EQ(splash.geometry().center(), QGuiApplication::primaryScreen()->availableGeometry().center());

    const QPoint before = splash.pos();
    // Pressing at (10,10) and releasing at (60,40) drags by (50,30), so the window must move by
    // exactly that offset.
    QTest::mousePress(&splash, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseMove(&splash, QPoint(60, 40));
    QTest::mouseRelease(&splash, Qt::LeftButton, Qt::NoModifier, QPoint(60, 40));
    EXPECT_EQ(splash.pos(), before + QPoint(50, 30));

    // Before AllowClose, a close request is refused and the splash stays visible.
    splash.close();
    EXPECT_TRUE(splash.isVisible());
    splash.AllowClose();
    splash.close();
    EXPECT_FALSE(splash.isVisible());
}

}  // namespace
