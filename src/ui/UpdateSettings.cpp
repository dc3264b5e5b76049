/*
 * Builds the Update Available page from its template, finds its two links and two version labels
 * by object name, and fills them from SetTexts. The two helpers make the "display|target" texts
 * that CStaticLink splits apart again.
 */
#include "UpdateSettings.h"

#include <QLabel>

#include "PageBuilder.h"
#include "StaticLink.h"
#include "resources/Templates.h"

QString DownloadLinkText(const std::string& downloadUrl) {
    QString url = QString::fromStdString(downloadUrl);
    // "a|b" becomes "a%7Cb|a%7Cb", so the split at the first bar lands on the separator and the
    // link shows and opens the escaped address.
    url.replace(QLatin1Char('|'), QLatin1String("%7C"));
    return url + QLatin1Char('|') + url;
}

QString ReleaseNotesLinkText(const std::string& releaseNotesUrl) {
    QString url = QString::fromStdString(releaseNotesUrl);
    url.replace(QLatin1Char('|'), QLatin1String("%7C"));
    if (url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) url.remove(0, 7);
    return url + QLatin1Char('|') + url;
}

CUpdateSettings::CUpdateSettings(QWidget* parent) : QWidget(parent) {
    BuildPage(*this, kUpdateTemplate);
    m_download = findChild<CStaticLink*>(QString::fromUtf8(IDC_DOWNLOAD_LINK.name));
    m_releaseNotes = findChild<CStaticLink*>(QString::fromUtf8(IDC_RELNOTES_LINK.name));
    m_latest = findChild<QLabel*>(QString::fromUtf8(IDC_LATEST_VERSION.name));
    // Each member is null if the template has no control of that name; SetTexts uses all four
    // without a check.
    m_current = findChild<QLabel*>(QString::fromUtf8(IDC_CURRENT_VERSION.name));
}

void CUpdateSettings::SetTexts(const QString& releaseNotesLink, const QString& downloadLink,
                               const QString& latestVersion, const QString& currentVersion) {
    m_releaseNotes->SetLinkText(releaseNotesLink);
    m_download->SetLinkText(downloadLink);
    m_latest->setText(latestVersion);
    // A label laid out 60 pixels wide whose text needs 85 pixels grows to 85, a wider label keeps
    // its width, and the height never changes.
    m_current->setText(currentVersion);
    // The versions were laid out for their placeholders; a longer text still shows whole.
    for (QLabel* label : {m_latest, m_current})
        label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
}
