#pragma once

#include "base/RetryingOpen.h"
#include "remote/PasswordStampFile.h"
#include "remote/ProgramFileWait.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace obrix::helper {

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

// The old and the new password, one per line; false when the first line is
// missing altogether.
bool readPasswords(std::FILE* in, Passwords& out);

struct StampResult {
    StampOutcome outcome = StampOutcome::ReadError;
    // The console never let go of its program file: it is still running and
    // must not be started a second time.
    bool consoleStillRunning = false;
};

StampResult stampProgramFile(const std::filesystem::path& program, const Passwords& passwords,
                             RetryTiming& timing, const ProgramInUse& inUse);

// Replaces this process with the console, started from its command line
// split into arguments; no shell sees it. Returns only on failure.
[[nodiscard]] int restartConsole(const std::string& commandLine);

} // namespace obrix::helper
