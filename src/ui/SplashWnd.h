// CSplashWnd: the start-up bitmap, frameless and centred, shown while the main window starts. It can be
// dragged with the left button and closes only once the main window allows it.
#pragma once

#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QWidget>

class CSplashWnd : public QWidget {
    Q_OBJECT
public:
    // A missing or unreadable bitmap gives an empty splash that never shows.
    explicit CSplashWnd(const QString& bitmapFile);

    bool HasBitmap() const { return !m_bitmap.isNull(); }
    // Shows the splash centred on the screen; does nothing without a bitmap.
    void ShowCentred();
    void AllowClose() { m_closeAllowed = true; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QPixmap m_bitmap;
    bool m_closeAllowed = false;
    bool m_dragging = false;
    QPoint m_grabOffset;
};

// RELAYMARK.BMP beside the executable, else in the installed data folder (DataFiles.h); the first when
// neither exists.
QString SplashBitmapPath();
