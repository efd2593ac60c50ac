#pragma once

#include <optional>
#include <string>
#include <vector>

namespace obrix {

// Starts a program from its words, without a shell: the first word is
// looked up on PATH, the others are its arguments as they are. Returns the
// process id, or nothing with the reason in `error`. The child runs in its
// own process group; its standard input is `stdinFd` (or /dev/null), its
// standard output and error `stdoutFd` and `stderrFd` (or ours).
std::optional<int> startProgram(const std::vector<std::string>& argv, std::string* error,
                                int stdinFd = -1, int stdoutFd = -1, int stderrFd = -1);

// startProgram for a child that must not outlive this process: it gets
// SIGKILL when the thread that started it ends (the master's udp-sender,
// which would otherwise go on sending after a crash). Only for programs
// that start it from a single thread.
std::optional<int> startTiedProgram(const std::vector<std::string>& argv, std::string* error,
                                    int stdinFd = -1, int stdoutFd = -1, int stderrFd = -1);

// The two halves of a start by fork and exec that learns whether the exec
// worked, through a close-on-exec pipe. The child, once set up, execs
// `program` or writes the exec's errno into `reportFd` and ends with 127
// (async-signal-safe: the parent may have threads).
[[noreturn]] void execOrReport(const char* program, char* const* args, int reportFd);
// The parent reads the pipe until the exec closed it (0) or the child wrote
// its errno (returned), and closes `reportFd`, the pipe's read end. Its
// write end must be closed here first, and in every other child.
int awaitExec(int reportFd);

// Collects the exit status of children that have ended, without waiting;
// calls `report` with each pid and its wait status.
template <class F> void reapChildren(F report);

// The words a configured command line or a remote command line is run as:
// split by the quoting rules of the command-line helper (no expansion), or
// handed to /bin/sh -c whole when the administrator has chosen a shell.
std::optional<std::vector<std::string>> commandWords(const std::string& line, bool throughShell);

} // namespace obrix

#include <sys/wait.h>

template <class F> void obrix::reapChildren(F report) {
    int status = 0;
    for (;;) {
        const int pid = ::waitpid(-1, &status, WNOHANG);
        if (pid <= 0)
            return;
        report(pid, status);
    }
}
