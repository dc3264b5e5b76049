/*
 * Lists the places a named data file may be and picks the first that is an existing file. The
 * folder of the running executable comes first, then the installation's data folder relative to
 * it, then the build-time data folder. The two folders are compile-time macros that a build can
 * override.
 */
#include "DataFiles.h"

#include <QDir>
#include <QFileInfo>

#include "platform/System.h"

#ifndef RELAYMARK_DATADIR
#define RELAYMARK_DATADIR "/usr/share/relaymark"
#endif
// The data folder as seen from the folder the executable is installed in.
#ifndef RELAYMARK_DATADIR_FROM_BINDIR
#define RELAYMARK_DATADIR_FROM_BINDIR "../share/relaymark"
#endif

QStringList DataFileCandidates(const QString& name, const QString& executableFolder) {
    QStringList candidates;
    if (!executableFolder.isEmpty()) {
        candidates << QDir::cleanPath(executableFolder + QLatin1Char('/') + name);
        candidates << QDir::cleanPath(executableFolder + QStringLiteral("/" RELAYMARK_DATADIR_FROM_BINDIR "/") + name);
    }
    // The build-time path is added only when it is not already listed. For example, for an
    // executable in /usr/bin the relative path cleans to /usr/share/relaymark/name, so the file is
    // listed once.
    const QString installed = QDir::cleanPath(QStringLiteral(RELAYMARK_DATADIR "/") + name);
    if (!candidates.contains(installed)) candidates << installed;
    return candidates;
}

QString FindDataFile(const QString& name, const QString& executableFolder) {
    for (const QString& candidate : DataFileCandidates(name, executableFolder))
        if (QFileInfo(candidate).isFile()) return candidate;
    return {};
}

QString FindDataFile(const QString& name) { return FindDataFile(name, QString::fromStdString(ExecutableFolder())); }
