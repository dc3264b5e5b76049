// CHelp: the Help page. Shows the help file "relaymark.htm" in an embedded browser; its links to the
// web open in the user's browser, its links within the file scroll to their place.
#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "StaticLink.h"

class QTextBrowser;

class CHelp : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kHelpFileName = "relaymark.htm";

    explicit CHelp(QWidget* parent = nullptr);

    // Loads the help file, the first time only; the page does it when its tab is first opened.
    void Initialise();
    // The file shown; empty when it was not found (or the page has not been opened yet).
    const QString& HelpFile() const { return m_helpFile; }
    QTextBrowser& Browser() { return *m_browser; }

    // Where the help file is looked for; FindDataFile unless a test says otherwise.
    std::function<QString()> locateHelpFile;
    std::function<bool(const QUrl&)> openUrl = OpenInBrowser;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnLinkClicked(const QUrl& link);

    QTextBrowser* m_browser;
    QString m_helpFile;
    bool m_initialised = false;
};
