// CUpdateSettings: the Update Available page, added once a newer release has been found. It shows the
// running and the latest version and two links: the download and the release notes.
#pragma once

#include <QString>
#include <QWidget>
#include <string>

class CStaticLink;
class QLabel;

// The link texts the window fills the page with: "display|target".
// The download address comes from the network: a "|" in it is escaped, so it cannot split the link.
QString DownloadLinkText(const std::string& downloadUrl);
// The release-notes file's address, shown and opened without its "http://" (it opens as http again).
QString ReleaseNotesLinkText(const std::string& releaseNotesUrl);

class CUpdateSettings : public QWidget {
    Q_OBJECT
public:
    explicit CUpdateSettings(QWidget* parent = nullptr);

    // Puts the four texts into the page; the links take their display text and target from them.
    void SetTexts(const QString& releaseNotesLink, const QString& downloadLink, const QString& latestVersion,
                  const QString& currentVersion);

    CStaticLink& DownloadLink() { return *m_download; }
    CStaticLink& ReleaseNotesLink() { return *m_releaseNotes; }

private:
    CStaticLink* m_download;
    CStaticLink* m_releaseNotes;
    QLabel* m_latest;
    QLabel* m_current;
};
