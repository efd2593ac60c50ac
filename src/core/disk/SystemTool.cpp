/*
 * Starts a program directly with posix_spawn and collects what it prints until it exits. The
 * lookup tries four fixed directories in order, and the runner hands the path found to the child
 * together with a minimal environment. Both output streams share one pipe, which is drained before
 * the child is reaped, so a talkative tool cannot block on a full pipe.
 */
#include "disk/SystemTool.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace obrix::disk {

std::optional<std::string> findSystemTool(const std::string& name) {
    // A slash would let the name lead out of the fixed directories.
    if (name.empty() || name.find('/') != std::string::npos)
        return std::nullopt;
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string path = dir + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return std::nullopt;
}

ToolResult runSystemTool(const std::vector<std::string>& argv, int inheritFd) {
    ToolResult r;
    if (argv.empty())
        return r;
    const std::optional<std::string> path = findSystemTool(argv[0]);
    if (!path) {
        r.output = argv[0] + " is not installed";
        return r;
    }
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copies that dup2 puts on 1 and 2
    // lack the flag and stay open.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        r.output = "cannot make a pipe";
        return r;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    if (inheritFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, inheritFd, 3);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The C locale, so that the tools' messages read as this code expects.
    std::vector<std::string> envText{"LC_ALL=C", "PATH=/usr/sbin:/sbin:/usr/bin:/bin"};
    std::vector<char*> env;
    for (std::string& e : envText)
        env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path->c_str(), &actions, nullptr, args.data(), env.data());
    // The parent's write end has to be closed before the read loop: while it is open, read never
    // reports the end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        r.output = argv[0] + " could not be started";
        return r;
    }
    r.started = true;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0) {
            // Output beyond 1 MiB is read but dropped, so the child keeps running; the last append
            // may overshoot by up to 4095 bytes.
            if (r.output.size() < (1u << 20))
                r.output.append(buf, std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    return r;
}

} // namespace obrix::disk
