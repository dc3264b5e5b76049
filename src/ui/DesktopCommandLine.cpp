/*
 * Splits the desktop program's arguments into the three exact flags and the words that make up the
 * instance name, then checks that name. PrintDesktopUsage writes the usage text and then looks up
 * the user guide with FindDataFile, so the output also tells where the guide is or that it is
 * missing.
 */
#include "DesktopCommandLine.h"

#include "DataFiles.h"
#include "settings/Settings.h"

CDesktopCommand ParseDesktopCommandLine(const std::vector<std::string>& args) {
    CDesktopCommand command;
    std::vector<std::string> words;
    for (const std::string& arg : args) {
        // Flags are matched exactly and may stand anywhere. Any other argument, including an
        // unknown one such as "--foo", becomes part of the instance name.
        if (arg == "--help")
            command.help = true;
        else if (arg == "--version")
            command.version = true;
        else if (arg == "--minimized")
            command.minimized = true;
        else
            words.push_back(arg);
    }
    command.instance = InstanceNameFromArgs(words);
    // Parsing does not stop on a bad name; the caller reads error, which is empty for a usable
    // name, the empty one included.
    command.error = InstanceNameProblem(command.instance);
    return command;
}

void PrintDesktopUsage(std::ostream& out) {
    out << "Usage: relaymark [--minimized] [INSTANCE]\n"
           "       relaymark --help | --version\n"
           "\n"
           "Keeps this computer reachable while its public IPv4 address changes: watches the address and\n"
           "announces every change by FTP, DynDNS and e-mail.\n"
           "\n"
           "  INSTANCE     an independent set of settings, log and work files (several words are joined\n"
           "               by one blank; the name is lower-cased)\n"
           "  --minimized  start hidden in the notification area\n"
           "  --help       show this text\n"
           "  --version    show the version\n"
           "\n";
    // Where the Help page will find the user guide, so that it can be read without the window too.
    QString guide = FindDataFile(QStringLiteral("relaymark.htm"));
    // The same lookup the Help page uses, so this shows the path the window would open.
    if (guide.isEmpty())
        out << "The user guide, relaymark.htm, was not found.\n";
    else
        out << "User guide: " << guide.toStdString() << "\n";
}
