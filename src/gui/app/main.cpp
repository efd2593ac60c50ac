#include "app/ConsoleApp.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    obrix::CObrixApp console;
    if (!console.InitInstance(QApplication::arguments()))
        return 1;
    const int rc = QApplication::exec();
    // The main window goes last: its poller is stopped and joined.
    console.destroyMainFrame();
    return rc;
}
