// zqhelper PROGRAM COMMAND-LINE
//
// Started by the console just before it closes, with the old and the new
// remote-control password on standard input, one per line. Waits for the
// console to exit, rewrites the password area of PROGRAM, reports the
// outcome and starts the console again from COMMAND-LINE.

#include "Helper.h"

#include <cstdio>
#include <sys/prctl.h>
#include <sys/resource.h>

int main(int argc, char** argv) {
    // The passwords pass through this process: it never leaves a core dump.
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    if (argc != 3) {
        std::fprintf(stderr, "usage: zqhelper PROGRAM COMMAND-LINE "
                             "(old and new password on standard input)\n");
        return 2;
    }
    const std::filesystem::path program = argv[1];
    const std::string commandLine = argv[2];

    // Unbuffered, so that no copy of the passwords stays in a stdio buffer.
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    obrix::helper::Passwords passwords;
    if (!obrix::helper::readPasswords(stdin, passwords)) {
        std::fprintf(stderr, "zqhelper: no passwords on standard input\n");
        return 2;
    }
    auto result = obrix::helper::stampProgramFile(program, passwords, obrix::systemRetryTiming(),
                                                  obrix::isProgramRunning);
    passwords.wipe();

    const auto text = obrix::stampOutcomeText(result.outcome);
    std::fprintf(stdout, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stdout);

    if (result.consoleStillRunning)
        return 1;
    return obrix::helper::restartConsole(commandLine);
}
