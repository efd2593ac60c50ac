/*
 * Starts child programs in process groups of their own and prepares the words they are run with.
 * startProgram leaves the work to posix_spawnp. startTiedProgram forks by itself, since the child
 * has to ask for its death signal before the exec; it therefore looks up the program beforehand
 * and learns of a failed exec through a pipe, written by execOrReport and read by awaitExec.
 */
#include "remote/ChildProcess.h"

#include "remote/CommandLine.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <unistd.h>

extern char** environ;

namespace obrix {

std::optional<int> startProgram(const std::vector<std::string>& argv, std::string* error,
                                int stdinFd, int stdoutFd, int stderrFd) {
    if (argv.empty() || argv.front().empty()) {
        if (error)
            *error = "empty command";
        return std::nullopt;
    }
    // The pointers lead into the strings of `argv`, which must stay unchanged until the start is
    // done. The list ends with a null pointer, as exec requires.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    if (stderrFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered as the child's own pid, so a signal to the group also
    // reaches what the child starts in it.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns its error number, so the message is made from `rc` and not from errno.
    if (rc != 0) {
        if (error)
            *error = argv.front() + ": " + std::strerror(rc);
        return std::nullopt;
    }
    return pid;
}

namespace {

// The program a word names, looked up on PATH as the shell would, before
// the fork: the child does nothing but set itself up and exec.
std::string resolveProgram(const std::string& word) {
    if (word.find('/') != std::string::npos)
        return word;
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    // An empty PATH entry means the current directory: "/a::/b" tries /a, then ".", then /b.
    // Without a colon the last entry has been tried and the search ends empty.
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        const std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + word;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos)
            return {};
        rest.remove_prefix(colon + 1);
    }
}

} // namespace

std::optional<int> startTiedProgram(const std::vector<std::string>& argv, std::string* error,
                                    int stdinFd, int stdoutFd, int stderrFd) {
    if (argv.empty() || argv.front().empty()) {
        if (error)
            *error = "empty command";
        return std::nullopt;
    }
    const std::string program = resolveProgram(argv.front());
    // A word with a slash comes back from resolveProgram untested, so this is its first check.
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
        if (error)
            *error = argv.front() + ": " + std::strerror(program.empty() ? ENOENT : errno);
        return std::nullopt;
    }
    // Built before the fork, because the child may not allocate memory: another thread could have
    // held the allocator's lock at the fork.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    // Both ends close on exec, so a successful exec shows itself to the parent as end of file.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        if (error)
            *error = std::string("pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        if (error)
            *error = std::string("fork: ") + std::strerror(e);
        return std::nullopt;
    }
    if (pid == 0) {
        // The child: only async-signal-safe calls until the exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended before prctl took effect, no death signal would ever come. The child
        // would by then have a new parent, which this comparison with the pid taken before the
        // fork reveals.
        if (::getppid() != parent)
            ::_exit(127); // the parent is already gone
        ::setpgid(0, 0);
        if (stdinFd >= 0)
            ::dup2(stdinFd, 0);
        else {
            const int null = ::open("/dev/null", O_RDONLY);
            // With descriptor 0 closed in the parent, open may return 0 itself; it is then already
            // in place and must not be closed.
            if (null >= 0 && null != 0) {
                ::dup2(null, 0);
                ::close(null);
            }
        }
        if (stdoutFd >= 0)
            ::dup2(stdoutFd, 1);
        if (stderrFd >= 0)
            ::dup2(stderrFd, 2);
        execOrReport(program.c_str(), args.data(), report[1]);
    }
    ::close(report[1]);
    // The parent's write end had to be closed first, or the read would never see end of file. A
    // child whose exec failed is collected here, so that it does not stay behind as a zombie.
    if (const int childErrno = awaitExec(report[0]); childErrno != 0) {
        ::waitpid(pid, nullptr, 0);
        if (error)
            *error = argv.front() + ": " + std::strerror(childErrno);
        return std::nullopt;
    }
    ::setpgid(pid, pid); // also here, so that a kill of the group never misses
    return pid;
}

void execOrReport(const char* program, char* const* args, int reportFd) {
    ::execv(program, args);
    // execv returns only on failure; its errno is saved before write can change it.
    const int e = errno;
    (void)!::write(reportFd, &e, sizeof e);
    ::_exit(127);
}

int awaitExec(int reportFd) {
    int childErrno = 0;
    ssize_t n;
    do {
        n = ::read(reportFd, &childErrno, sizeof childErrno);
    } while (n < 0 && errno == EINTR);
    ::close(reportFd);
    return n == sizeof childErrno ? childErrno : 0;
}

// For the shell the line stays one argument, and even an empty one is accepted. Otherwise a blank
// line or an unclosed quote gives nothing, so a caller that gets words has at least one.
std::optional<std::vector<std::string>> commandWords(const std::string& line, bool throughShell) {
    if (throughShell)
        return std::vector<std::string>{"/bin/sh", "-c", line};
    auto words = splitCommandLine(line);
    if (!words || words->empty())
        return std::nullopt;
    return words;
}

} // namespace obrix
