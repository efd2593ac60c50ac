#pragma once

#include "base/RetryingOpen.h"
#include "base/UniqueFd.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace obrix {

// True while some process runs the program file at `path`.
using ProgramInUse = std::function<bool(const std::filesystem::path&)>;
// Looks through /proc for a process whose program is that very file.
bool isProgramRunning(const std::filesystem::path& path);

inline constexpr std::chrono::seconds kProgramWaitLimit{15};
inline constexpr std::chrono::milliseconds kProgramWaitStep{250};

struct ProgramFileOpen {
    enum class Status { Opened, Failed, StillInUse };
    Status status = Status::Failed;
    UniqueFd fd;
    int error = 0; // errno of a failed open, 0 when none applies
};

// The error that keeps the program file from ever being written by this
// user: permission (EACCES, EPERM) or a read-only file system (EROFS).
// 0 when the file may be written once no process runs it, and for every
// other outcome (a missing file is reported by the open).
int programFileWriteError(const std::filesystem::path& path);

// The message for a program file that cannot be written.
std::string unwritableProgramFileText(const std::filesystem::path& path, int error);

// Whether `program` is the console program file that the helper at
// `helperSelf` may rewrite: a regular file, not a symbolic link, executable,
// an ELF program, and the very file that the helper's own installation
// holds as its console. Checked without opening anything for writing.
struct ConsoleFileCheck {
    bool ok = false;
    std::string problem; // why not, for the user
};
ConsoleFileCheck checkConsoleProgramFile(const std::filesystem::path& program,
                                         const std::filesystem::path& expectedConsole);

// Waits until the program file is no longer executed and can be opened for
// reading and writing, trying for up to 15 s: the console needs that time to
// exit. A file that is missing, is not a regular file, is a symbolic link
// (never followed) or can never be written fails at once.
ProgramFileOpen openProgramFileWhenFree(const std::filesystem::path& path, RetryTiming& timing,
                                        const ProgramInUse& inUse = isProgramRunning,
                                        std::chrono::milliseconds limit = kProgramWaitLimit);

} // namespace obrix
