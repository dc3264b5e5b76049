/*
 * Shows a bitmap in a frameless, always-on-top window while the application starts: the
 * constructor loads the bitmap and fixes the window to its size, ShowCentred places and raises the
 * window, and paintEvent draws the bitmap at the top left. A left-button press hands the move to
 * the window system or, when that is refused, starts a drag that mouseMoveEvent follows until
 * mouseReleaseEvent ends it. Close requests are refused until AllowClose has been called.
 */
#include "SplashWnd.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "DataFiles.h"
#include "platform/System.h"

QString SplashBitmapPath() {
    const QString name = QStringLiteral("RELAYMARK.BMP");
    QString found = FindDataFile(name);
    // When the data-file lookup finds nothing, the path beside the executable is returned even if
    // no file is there, and the splash built from it then has a null bitmap.
    return found.isEmpty() ? QString::fromStdString(ExecutableFolder()) + QLatin1Char('/') + name : found;
}

CSplashWnd::CSplashWnd(const QString& bitmapFile)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_bitmap(bitmapFile) {
    setObjectName(QStringLiteral("SplashWnd"));
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::ArrowCursor);
    // Without a bitmap the size is left unfixed, and ShowCentred never shows the window anyway.
    if (HasBitmap()) setFixedSize(m_bitmap.deviceIndependentSize().toSize());
}

void CSplashWnd::ShowCentred() {
    if (!HasBitmap()) return;
    QScreen* screen = QGuiApplication::primaryScreen();
    // The window's centre goes to the centre of the available area: a 400 by 300 bitmap on a 1920
    // by 1040 area gives a top left of (959 − 199, 519 − 149) = (760, 370).
    if (screen) move(screen->availableGeometry().center() - rect().center());
    show();
    raise();
}

void CSplashWnd::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_bitmap);
}

void CSplashWnd::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The window manager moves it when it can; otherwise it follows the pointer itself.
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    m_dragging = true;
    // The offset from the window's corner to the grab point; mouseMoveEvent subtracts it, so the
    // grabbed point stays under the pointer.
    m_grabOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void CSplashWnd::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging && (event->buttons() & Qt::LeftButton)) move(event->globalPosition().toPoint() - m_grabOffset);
}

void CSplashWnd::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_dragging = false;
}

void CSplashWnd::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window open when a close comes before AllowClose.
    if (m_closeAllowed)
        event->accept();
    else
        event->ignore();
}
