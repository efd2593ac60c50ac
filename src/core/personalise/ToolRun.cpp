/*
 * Finds a program and runs it to its end, collecting its output and error streams separately in
 * memory. runTool resolves a bare name through findTool, starts the child on two pipes, drains
 * both in one poll loop, and then reaps it. A nonzero exit still returns a ToolOutput, so callers
 * must check exitCode as well as the optional.
 */
#include "personalise/ToolRun.h"

#include "remote/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace obrix {

namespace {

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    // Directories can pass the X_OK test too, hence the regular file check.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

struct ToolPipe {
    int fds[2] = {-1, -1};
    ~ToolPipe() {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    void closeEnd(int i) {
        if (fds[i] >= 0)
            ::close(fds[i]);
        // Marks the end as closed, so the destructor does not close a descriptor number that may
        // since have been reused.
        fds[i] = -1;
    }
};

} // namespace

std::optional<std::string> findTool(const std::string& name) {
    std::string dirs;
    if (const char* path = std::getenv("PATH"))
        dirs = path;
    dirs += ":/usr/sbin:/sbin";
    std::stringstream list(dirs);
    std::string dir;
    while (std::getline(list, dir, ':')) {
        // Empty entries, such as the one before the first ':' when PATH is unset, are skipped and
        // not taken as the current directory.
        if (dir.empty())
            continue;
        const std::string candidate = dir + "/" + name;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<ToolOutput> runTool(const std::vector<std::string>& argv, std::size_t maxOutput,
                                  std::string* error) {
    if (argv.empty())
        return std::nullopt;
    std::vector<std::string> words = argv;
    if (words[0].find('/') == std::string::npos) {
        auto found = findTool(words[0]);
        if (!found) {
            if (error)
                *error = words[0] + " is not installed";
            return std::nullopt;
        }
        words[0] = *found;
    }
    ToolPipe outPipe, errPipe;
    if (::pipe2(outPipe.fds, O_CLOEXEC) != 0 || ::pipe2(errPipe.fds, O_CLOEXEC) != 0) {
        if (error)
            *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    const auto pid = startProgram(words, error, -1, outPipe.fds[1], errPipe.fds[1]);
    // The parent must drop its own write ends, or read would never report end of file and the loop
    // below would not finish.
    outPipe.closeEnd(1);
    errPipe.closeEnd(1);
    if (!pid)
        return std::nullopt;

    ToolOutput result;
    bool tooMuch = false;
    pollfd polls[2] = {{outPipe.fds[0], POLLIN, 0}, {errPipe.fds[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    // Both streams are drained together: reading one to its end first could block forever once the
    // tool fills the other pipe.
    while (open > 0) {
        if (::poll(polls, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (polls[i].fd < 0 || polls[i].revents == 0)
                continue;
            char buf[8192];
            const ssize_t n = ::read(polls[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // poll ignores negative descriptors, so a finished stream is no longer watched;
                // ToolPipe still closes the real one.
                polls[i].fd = -1;
                --open;
                continue;
            }
            // The limit holds for each stream by itself. After the kill the loop goes on until
            // both pipes end, and the result is then discarded. The child is not yet reaped, so
            // its pid cannot belong to another process.
            if (sinks[i]->size() + std::size_t(n) > maxOutput) {
                tooMuch = true;
                ::kill(*pid, SIGKILL);
            } else {
                sinks[i]->append(buf, std::size_t(n));
            }
        }
    }
    int status = 0;
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (tooMuch) {
        if (error)
            *error = argv[0] + " wrote more than " + std::to_string(maxOutput) + " bytes";
        return std::nullopt;
    }
    // A tool ended by a signal has no exit status and gets -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace obrix
