/*
 * Shows the help file in a QTextBrowser, loaded on the page's first show, with the browser's own
 * link following turned off so every click comes to OnLinkClicked: places within the loaded file
 * scroll into view, other local files beep, and anything else is opened through openUrl. When the
 * file is missing the page lists the folders it searched.
 */
#include "HelpPage.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextBrowser>

#include "DataFiles.h"
#include "PageBuilder.h"
#include "resources/Templates.h"

CHelp::CHelp(QWidget* parent)
    : QWidget(parent), locateHelpFile([] { return FindDataFile(QString::fromUtf8(kHelpFileName)); }) {
    BuildPage(*this, kHelpTemplate);
    m_browser = findChild<QTextBrowser*>(QString::fromUtf8(IDC_HELP_BROWSER.name));
    // Every link comes through OnLinkClicked: nothing leaves the help file on its own.
    m_browser->setOpenLinks(false);
    m_browser->setOpenExternalLinks(false);
    connect(m_browser, &QTextBrowser::anchorClicked, this, &CHelp::OnLinkClicked);
}

void CHelp::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Initialise();
}

void CHelp::Initialise() {
    if (m_initialised) return;
    // Set before the lookup, so a missing file is looked for once only, not on every show.
    m_initialised = true;
    m_helpFile = locateHelpFile ? locateHelpFile() : QString();
    if (m_helpFile.isEmpty()) {
        const QString name = QString::fromUtf8(kHelpFileName);
        QString text = QStringLiteral("Help file not found.\n\nRelaymark looked for %1 in:\n").arg(name);
        for (const QString& place : DataFileCandidates(name, QApplication::applicationDirPath()))
            text += QStringLiteral("    %1\n").arg(QFileInfo(place).absolutePath());
        m_browser->setPlainText(text);
        return;
    }
    m_browser->setSource(QUrl::fromLocalFile(m_helpFile), QTextDocument::HtmlResource);
}

void CHelp::OnLinkClicked(const QUrl& link) {
    // Relative links are resolved against the page shown.
    const QUrl resolved = m_browser->source().resolved(link);
    if (resolved.isLocalFile()) {
        // Only places within the help file itself; it has no other local files to show.
        if (QFileInfo(resolved.toLocalFile()) == QFileInfo(m_helpFile) && link.hasFragment())
            m_browser->scrollToAnchor(link.fragment());
        else
            QApplication::beep();
        return;
    }
    const QUrl url = LinkTargetUrl(resolved.toString());
    // Beeps when the link makes no valid URL, no opener is set or the opener reports failure.
    if (!url.isValid() || !openUrl || !openUrl(url)) QApplication::beep();
}
