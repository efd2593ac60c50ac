#pragma once

#include "base/RetryingOpen.h"
#include "remote/PasswordStampFile.h"
#include "remote/ProgramFileWait.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace obrix::helper {

// The helper's exit codes: whether the password changed.
inline constexpr int kExitChanged = 0;
inline constexpr int kExitNotChanged = 1;
inline constexpr int kExitUsage = 2; // nothing was changed
inline constexpr int kExitChangedNotRestarted = 3;

// Held in place and wiped when done with; never copied.
struct Passwords {
    std::string oldPassword;
    std::string newPassword;
    Passwords() = default;
    Passwords(const Passwords&) = delete;
    Passwords& operator=(const Passwords&) = delete;
    ~Passwords() { wipe(); }
    void wipe();
};

// The old and the new password, one per line, read from the descriptor
// without a buffer of its own; false when the first line is missing
// altogether.
bool readPasswords(int fd, Passwords& out);

// One line of `fd` into `line` (room reserved up front, so the text never
// moves), without a buffer of its own; false at the end of input.
bool readSecretLine(int fd, std::string& line);

struct StampResult {
    StampOutcome outcome = StampOutcome::ReadError;
    // The console never let go of its program file: it is still running and
    // must not be started a second time.
    bool consoleStillRunning = false;
    // Why the file was not changed, beyond the outcome text; empty when
    // there is nothing to add.
    std::string detail;
};

// Changes the password of `program`, which must be `expectedConsole`, the
// console of the helper's own installation (any other file, a symbolic link
// or a file that is not a program is refused before anything is opened for
// writing), once the console has exited: its password file and, outside the
// system's installation, its program file's area.
StampResult stampProgramFile(const std::filesystem::path& program,
                             const std::filesystem::path& expectedConsole,
                             const Passwords& passwords, RetryTiming& timing,
                             const ProgramInUse& inUse);

// Starts the console again from its command line split into arguments (no
// shell sees it), in a process group of its own and without waiting for
// it, with the outcome in its environment. An empty command line starts
// nothing. False, after a message, when it cannot be started.
[[nodiscard]] bool restartConsole(const std::string& commandLine, StampOutcome outcome);

// zqhelper --sign: reads the console's password file with the privileges
// the helper is installed with, gives them up for good, then checks the
// password from `in` and signs request datagrams for as long as `in` has
// lines (see ConsolePassword.h). The exit code: 0 when the password was
// right, 1 otherwise.
int runSigner(int in, std::FILE* out, bool privileged);

// zqhelper --public-key: the console's public key from its password file,
// read as runSigner reads it. 0 when written.
int runPublicKey(std::FILE* out, bool privileged);

// Gives up a set-user-ID or set-group-ID helper's privileges for good;
// false when they cannot all be given up.
bool dropPrivileges();

} // namespace obrix::helper
