#include "app/ConsoleApp.h"
#include "app/MessageBoxPrompt.h"
#include "dialogs/PasswordDialogs.h"
#include "remote/CoreDumps.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

void printUsage() {
    std::printf("Usage: obrix-console [-C DIR] [--settings FILE] [/nosplash] [SETFILE.zqs]\n"
                "       obrix-console --help | --version\n"
                "\n"
                "Prepares and supervises the cloning of disk images onto the computers of a\n"
                "network. A second start with a set file hands the file to the console\n"
                "already running.\n"
                "\n"
                "  -C DIR           use DIR as the data directory instead of the current one\n"
                "  --settings FILE  keep the settings in FILE instead of the user's settings\n"
                "  /nosplash        start without the splash window\n"
                "  --help           print this text and exit\n"
                "  --version        print the version and exit\n");
}

} // namespace

int main(int argc, char* argv[]) {
    // The console holds the remote-control password while its dialogs ask
    // for it and sign with the key it unlocks: it never leaves a core dump.
    obrix::turnCoreDumpsOff();
    // Answered before any window system is needed, and before anything
    // looks at the data directory.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("obrix-console %s\n", OBRIX_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printUsage();
            return 0;
        }
        // What follows -C or --settings is their argument, not a switch.
        if (std::strcmp(argv[i], "-C") == 0 || std::strcmp(argv[i], "--settings") == 0)
            ++i;
    }
    // What the password helper reports when it starts the console again.
    const auto passwordOutcome = obrix::takePasswordChangeOutcome();

    QApplication app(argc, argv);
    obrix::CObrixApp console;
    if (!console.InitInstance(QApplication::arguments()))
        return 1;
    if (passwordOutcome) {
        QTimer::singleShot(0, &app, [&passwordOutcome] {
            obrix::showPasswordChangeOutcome(*passwordOutcome, obrix::consolePrompt());
        });
    }
    const int rc = QApplication::exec();
    // The main window goes last: its poller is stopped and joined.
    console.destroyMainFrame();
    return rc;
}
