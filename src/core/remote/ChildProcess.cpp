#include "remote/ChildProcess.h"

#include "remote/CommandLine.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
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
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        if (error)
            *error = argv.front() + ": " + std::strerror(rc);
        return std::nullopt;
    }
    return pid;
}

std::optional<std::vector<std::string>> commandWords(const std::string& line, bool throughShell) {
    if (throughShell)
        return std::vector<std::string>{"/bin/sh", "-c", line};
    auto words = splitCommandLine(line);
    if (!words || words->empty())
        return std::nullopt;
    return words;
}

} // namespace obrix
