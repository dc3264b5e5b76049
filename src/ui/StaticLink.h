// CStaticLink: a text label that looks and acts like a web link. Its text is "display|target": the
// label shows the display text and a click opens the target in the user's browser.
#pragma once

#include <QLabel>
#include <QString>
#include <QUrl>
#include <functional>

struct CLinkText {
    QString display;
    QString target;
};

// "display|target" split at the first "|"; a text without one (or an empty text) is both.
CLinkText ParseLinkText(const QString& text);

// The address a link target opens: an http or https address as it is, a host-and-path text (no scheme)
// as http://; an invalid QUrl for every other scheme, since targets may come from the network.
QUrl LinkTargetUrl(const QString& target);

// Opens the address in the user's browser: QDesktopServices::openUrl.
bool OpenInBrowser(const QUrl& url);

class CStaticLink : public QLabel {
    Q_OBJECT
public:
    static constexpr QRgb kUnvisitedColour = 0x0000FF;
    static constexpr QRgb kVisitedColour = 0x800080;

    explicit CStaticLink(const QString& text = QString(), QWidget* parent = nullptr);

    // Takes the label's text apart again, after the owner changed it.
    void ParseText();
    void SetLinkText(const QString& text);

    const QString& Target() const { return m_target; }
    bool Visited() const { return m_visited; }
    // The click: opens the target, or beeps and stays unvisited when that is refused or fails.
    bool OpenTarget();

    // Tests replace the browser.
    std::function<bool(const QUrl&)> openUrl = OpenInBrowser;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void ApplyColour();

    QString m_target;
    bool m_visited = false;
    bool m_pressed = false;
};
