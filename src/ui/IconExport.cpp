// relaymark_icons OUTDIR: writes the program's icons as PNG files, painted by the same code the
// program uses: OUTDIR/hicolor/NxN/apps/relaymark.png for the desktop, OUTDIR/NAME.png for the data
// folder (the help file shows them).
#include <QDir>
#include <QImage>
#include <cstdio>

#include "Icons.h"
#include "resources/Resource.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: relaymark_icons OUTDIR\n");
        return 2;
    }
    // Painting into images needs neither a screen nor an application object.
    const QString out = QString::fromLocal8Bit(argv[1]);

    bool ok = true;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString folder = QStringLiteral("%1/hicolor/%2x%2/apps").arg(out).arg(size);
        ok = QDir().mkpath(folder) && ok;
        ok = RelaymarkIconImage(IDI_APPLICATION_ICON.id, size).save(folder + QStringLiteral("/relaymark.png")) && ok;
    }
    const struct {
        const CResourceId& icon;
        const char* name;
    } states[] = {
        {IDI_APPLICATION_ICON, "application"}, {IDI_OFFLINE, "offline"}, {IDI_RUNNING, "running"},
        {IDI_POLLING_ERROR, "polling-error"},  {IDI_LOADING, "loading"},
    };
    for (const auto& state : states)
        ok = RelaymarkIconImage(state.icon.id, 32).save(QStringLiteral("%1/%2.png").arg(out, state.name)) && ok;
    if (!ok) std::fprintf(stderr, "relaymark_icons: cannot write the icons to %s\n", argv[1]);
    return ok ? 0 : 1;
}
