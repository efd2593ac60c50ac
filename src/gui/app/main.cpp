#include "app/ConsoleApp.h"
#include "app/MessageBoxPrompt.h"
#include "dialogs/PasswordDialogs.h"
#include "remote/CoreDumps.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
    // The console holds the remote-control password while its dialogs ask
    // for it and sign with the key it unlocks: it never leaves a core dump.
    obrix::turnCoreDumpsOff();
    // Answered before any window system is needed.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("obrix-console %s\n", OBRIX_VERSION);
            return 0;
        }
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
