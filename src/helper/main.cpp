// zqhelper PROGRAM COMMAND-LINE
// zqhelper --sign
//
// Started by the console just before it closes, with the old and the new
// remote-control password on standard input, one per line. Waits for the
// console to exit, rewrites the password area of PROGRAM (only ever the
// console of the helper's own installation), reports the outcome and
// starts the console again from COMMAND-LINE (nothing when it is empty).
// The exit code says whether the password changed: 0 it did, 1 it did not,
// 2 a usage error, 3 it did but the console could not be started again.
//
// With --sign, the helper checks the password against the console's
// password file and signs remote requests for the console (ConsolePassword.h).
// The system's installation installs the helper set-user-ID root, so that a
// console run by any user who knows the password can sign while the file
// stays readable by root only: the helper then reads that one file with its
// privileges and gives them up before it reads anything from its caller;
// every other use gives them up at once.

#include "Helper.h"

#include "remote/CoreDumps.h"
#include "remote/PasswordChange.h"
#include "remote/ProgramLocations.h"

#include <cstdio>
#include <string_view>
#include <unistd.h>

using namespace obrix::helper;

int main(int argc, char** argv) {
    // The passwords pass through this process: it never leaves a core dump.
    obrix::turnCoreDumpsOff();

    const bool privileged = ::geteuid() != ::getuid() || ::getegid() != ::getgid();
    if (argc == 2 && std::string_view(argv[1]) == "--sign")
        return runSigner(STDIN_FILENO, stdout, privileged);
    if (argc == 2 && std::string_view(argv[1]) == "--public-key")
        return runPublicKey(stdout, privileged);
    if (privileged && !dropPrivileges()) {
        std::fprintf(stderr, "zqhelper: cannot give up its privileges\n");
        return kExitUsage;
    }

    if (argc != 3) {
        std::fprintf(stderr, "usage: zqhelper PROGRAM COMMAND-LINE "
                             "(old and new password on standard input)\n"
                             "       zqhelper --sign (password, then request datagrams in "
                             "hexadecimal, on standard input)\n");
        return kExitUsage;
    }
    const std::filesystem::path program = argv[1];
    const std::string commandLine = argv[2];

    Passwords passwords;
    if (!readPasswords(STDIN_FILENO, passwords)) {
        std::fprintf(stderr, "zqhelper: no passwords on standard input\n");
        return kExitUsage;
    }
    const auto console = obrix::consoleProgramForHelper(obrix::runningProgramFile());
    auto result = stampProgramFile(program, console, passwords, obrix::systemRetryTiming(),
                                   obrix::isProgramRunning);
    passwords.wipe();

    const auto text = obrix::stampOutcomeText(result.outcome);
    std::fprintf(stdout, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
    if (!result.detail.empty())
        std::fprintf(stderr, "zqhelper: %s\n", result.detail.c_str());
    const bool changed = result.outcome == obrix::StampOutcome::Success;

    if (result.consoleStillRunning)
        return kExitNotChanged;
    if (!restartConsole(commandLine, result.outcome))
        return changed ? kExitChangedNotRestarted : kExitNotChanged;
    return changed ? kExitChanged : kExitNotChanged;
}
