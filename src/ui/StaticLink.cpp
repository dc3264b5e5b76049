/*
 * Splits a label's text into what is shown and the address a click opens, and turns that address
 * into a URL, accepting only http, https and scheme-less host texts. CStaticLink runs ParseText on
 * construction and from SetLinkText, which leaves only the display text in the label and keeps the
 * target aside. A press followed by a release inside the label calls OpenTarget, which goes
 * through the replaceable openUrl and colours the link as visited only when opening succeeds.
 */
#include "StaticLink.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QRegularExpression>

CLinkText ParseLinkText(const QString& text) {
    const qsizetype bar = text.indexOf(QLatin1Char('|'));
    // With "docs|host/page" the bar is at index 4: left(4) gives "docs" and mid(5) gives
    // "host/page"; further bars stay in the target.
    if (text.isEmpty() || bar < 0) return {text, text};
    return {text.left(bar), text.mid(bar + 1)};
}

QUrl LinkTargetUrl(const QString& target) {
    const QString text = target.trimmed();
    // A scheme is letters, digits, "+", "-" or "." before the first ":"; "host:8080/path" has a port there.
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):(?!\\d+(/|$))"));
    QRegularExpressionMatch match = scheme.match(text);
    QUrl url;
    if (!match.hasMatch())
        url = QUrl(text.startsWith(QLatin1String("//")) ? QStringLiteral("http:") + text
                                                        : QStringLiteral("http://") + text);
    else if (match.captured(1).compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
             match.captured(1).compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        url = QUrl(text);
    // A URL without a host is refused as well, so a scheme-only text such as "http:" gives nothing
    // to open.
    if (!url.isValid() || url.host().isEmpty()) return QUrl();
    return url;
}

bool OpenInBrowser(const QUrl& url) { return QDesktopServices::openUrl(url); }

CStaticLink::CStaticLink(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // Plain text keeps the label from reading markup in a display text that may come from the
    // network.
    setTextFormat(Qt::PlainText);
    // The closest face present stands in when the preferred one is missing.
    QFont linkFont(QStringLiteral("Trebuchet MS"));
    linkFont.setStyleHint(QFont::SansSerif);
    linkFont.setPixelSize(16);
    linkFont.setBold(true);
    linkFont.setUnderline(true);
    setFont(linkFont);
    setAutoFillBackground(false);
    ApplyColour();
    ParseText();
}

void CStaticLink::ParseText() {
    CLinkText parsed = ParseLinkText(text());
    m_target = parsed.target;
    // After this the label holds only the display text, so ParseText needs the full
    // "display|target" text again each time; a second call alone makes the target equal to the
    // display.
    if (parsed.display != text()) setText(parsed.display);
    setToolTip(parsed.display);
}

void CStaticLink::SetLinkText(const QString& text) {
    setText(text);
    ParseText();
}

void CStaticLink::ApplyColour() {
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, QColor::fromRgb(m_visited ? kVisitedColour : kUnvisitedColour));
    setPalette(colours);
}

bool CStaticLink::OpenTarget() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QUrl url = LinkTargetUrl(m_target);
    // An empty openUrl counts as a failed open, so the link beeps instead of calling nothing.
    const bool opened = url.isValid() && openUrl && openUrl(url);
    QApplication::restoreOverrideCursor();
    if (opened) {
        m_visited = true;
        ApplyColour();
    } else {
        QApplication::beep();
    }
    setToolTip(text());
    return opened;
}

void CStaticLink::mousePressEvent(QMouseEvent* event) {
    m_pressed = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void CStaticLink::mouseReleaseEvent(QMouseEvent* event) {
    // The release must follow a left press on this label and land inside it; releasing outside
    // cancels the click, and m_pressed is cleared before the link opens.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    QLabel::mouseReleaseEvent(event);
    if (click) OpenTarget();
}
