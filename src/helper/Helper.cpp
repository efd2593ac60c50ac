#include "Helper.h"

#include "remote/CommandLine.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace obrix::helper {

namespace {

// A password line holds far less; anything longer is cut off rather than
// read without bound.
constexpr std::size_t kMaxLine = 1024;

// One byte at a time, so that no stdio buffer keeps a copy of the line.
bool readLine(int fd, std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        any = true;
        if (c == '\n')
            break;
        if (line.size() < kMaxLine)
            line += c;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

} // namespace

void Passwords::wipe() {
    // The whole buffer, not just the text: a shorter value may have followed a longer one.
    oldPassword.resize(oldPassword.capacity());
    newPassword.resize(newPassword.capacity());
    OPENSSL_cleanse(oldPassword.data(), oldPassword.size());
    OPENSSL_cleanse(newPassword.data(), newPassword.size());
    oldPassword.clear();
    newPassword.clear();
}

bool readPasswords(int fd, Passwords& out) {
    // Room for the longest line up front: the string never moves its text.
    out.oldPassword.reserve(kMaxLine);
    out.newPassword.reserve(kMaxLine);
    if (!readLine(fd, out.oldPassword))
        return false;
    readLine(fd, out.newPassword);
    return true;
}

StampResult stampProgramFile(const std::filesystem::path& program,
                             const std::filesystem::path& expectedConsole,
                             const Passwords& passwords, RetryTiming& timing,
                             const ProgramInUse& inUse) {
    StampResult result;
    const ConsoleFileCheck check = checkConsoleProgramFile(program, expectedConsole);
    if (!check.ok) {
        result.detail = check.problem;
        return result;
    }
    auto file = openProgramFileWhenFree(program, timing, inUse);
    switch (file.status) {
    case ProgramFileOpen::Status::Opened:
        result.outcome =
            rewritePasswordStamp(file.fd.get(), passwords.oldPassword, passwords.newPassword);
        break;
    case ProgramFileOpen::Status::StillInUse:
        result.consoleStillRunning = true;
        result.outcome = StampOutcome::ReadError;
        result.detail = "the console did not exit within " +
                        std::to_string(kProgramWaitLimit.count()) + " seconds";
        break;
    case ProgramFileOpen::Status::Failed:
        result.outcome = StampOutcome::ReadError;
        if (int err = programFileWriteError(program))
            result.detail = unwritableProgramFileText(program, err);
        else if (file.error)
            result.detail = program.string() + ": " + std::strerror(file.error);
        break;
    }
    return result;
}

bool restartConsole(const std::string& commandLine, StampOutcome outcome) {
    if (commandLine.empty())
        return true;
    auto args = splitCommandLine(commandLine);
    if (!args || args->empty()) {
        std::fprintf(stderr, "zqhelper: the console's command line cannot be used\n");
        return false;
    }
    std::vector<char*> argv;
    for (auto& a : *args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The console learns the outcome from its environment; an outcome left
    // there by whoever started the helper is not passed on.
    const std::string variable = std::string(kStampOutcomeVariable) + "=";
    std::vector<std::string> keep;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).substr(0, variable.size()) != variable)
            keep.emplace_back(*e);
    keep.push_back(variable + std::string(stampOutcomeKey(outcome)));
    std::vector<char*> envp;
    for (auto& e : keep)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // The console gets no stdin of ours: the passwords came through it.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    std::fflush(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "zqhelper: cannot start %s: %s\n", argv[0], std::strerror(rc));
        return false;
    }
    return true;
}

} // namespace obrix::helper
