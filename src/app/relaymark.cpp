// relaymark: the desktop program. Splash, the tabbed main window and the notification-area icon; it
// ends after the engine's orderly stop.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <iostream>
#include <string>
#include <vector>

#include "resources/Resource.h"
#include "settings/Settings.h"
#include "ui/DesktopCommandLine.h"
#include "ui/Icons.h"
#include "ui/RelaymarkDlg.h"
#include "ui/SplashWnd.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnStopSignal(int) {
    char byte = 1;
    ssize_t ignored = write(g_signalPipe[1], &byte, 1);
    (void)ignored;
}

}  // namespace

int main(int argc, char** argv) {
    // --help and --version need no display.
    CDesktopCommand early = ParseDesktopCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (early.help) {
        PrintDesktopUsage(std::cout);
        return 0;
    }
    if (early.version) {
        std::cout << "relaymark " << RELAYMARK_VERSION << "\n";
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("relaymark"));
    QApplication::setWindowIcon(RelaymarkIcon(IDI_APPLICATION_ICON.id));
    // Qt has taken its own options out of argv by now; the rest names the instance.
    CDesktopCommand command = ParseDesktopCommandLine(std::vector<std::string>(argv + 1, argv + argc));

    CRelaymarkDlg window(SectionNameFor(command.instance));

    // SIGTERM and SIGINT (a logout, a service manager, Ctrl+C) take the same orderly stop as Exit.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
            char byte;
            if (read(g_signalPipe[0], &byte, 1) == 1) window.RequestExit();
        });
        struct sigaction action = {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }

    CStartOptions options;
    options.minimized = command.minimized;
    options.splashFile = SplashBitmapPath();
    window.Run(options);
    return 0;
}
