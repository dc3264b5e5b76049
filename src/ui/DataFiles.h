// Where the desktop program finds its data files (the help file, the splash bitmap): beside the
// executable, then in the data folder of the installation the executable belongs to, then in the data
// folder the program was built for.
#pragma once

#include <QString>
#include <QStringList>

QStringList DataFileCandidates(const QString& name, const QString& executableFolder);
// The first candidate that exists; empty when none does.
QString FindDataFile(const QString& name, const QString& executableFolder);
QString FindDataFile(const QString& name);
