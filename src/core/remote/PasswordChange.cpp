/*
 * Starts a password change from the console: it checks that the stored password can be rewritten,
 * asks about the restart, launches a separate helper program and then asks the console to close.
 * The helper gets the program file and the rebuilt command line as arguments, while both passwords
 * go through a pipe to its standard input. helperStartFor prepares what startPasswordChange hands
 * to the launcher. startPasswordChange does not compare the new password with its confirmation, so
 * confirmNewPassword has to be called before it.
 */
#include "remote/PasswordChange.h"

#include "base/Prompt.h"
#include "remote/CommandLine.h"
#include "remote/ConsolePasswordFile.h"
#include "remote/ProgramFileWait.h"
#include "remote/ProgramLocations.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <system_error>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace obrix {

namespace {

// Writes all of `bytes` to a pipe without letting a helper that is already
// gone raise SIGPIPE in the console.
bool writeToPipe(int fd, std::string_view bytes) {
    // The signal is blocked for this thread alone, so a failed write shows up as EPIPE and other
    // threads keep their own masks.
    sigset_t pipeSet, oldSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
    bool ok = true;
    bool broken = false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            broken = n < 0 && errno == EPIPE;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The failed write left SIGPIPE pending. Unless the caller already had it blocked, it is taken
    // off here with a zero timeout, because restoring the old mask would deliver it.
    if (broken && !sigismember(&oldSet, SIGPIPE)) {
        timespec zero{};
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
    return ok;
}

} // namespace

bool SpawnHelperLauncher::start(const HelperStart& start, std::string_view oldPassword,
                                std::string_view newPassword) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // Both pipe ends are close-on-exec, but the copy made by dup2 is not. The helper so holds just
    // its standard input, and sees end of file once the console closes the write end.
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    if (!start.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, start.workingDirectory.c_str());
    // Group 0 means a new group with the helper's own pid, so a terminal signal sent to the
    // console's group, such as Ctrl+C, does not reach it.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);

    // argv needs writable char pointers, so these copies must stay alive and unchanged until
    // posix_spawn returns.
    std::string helper = m_helper.string();
    std::string program = start.programFile.string();
    std::string commandLine = start.commandLine;
    std::vector<char*> argv{helper.data(), program.data(), commandLine.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, helper.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        return false;
    }

    // The helper is not waited for; it outlives the console.
    m_lastPid = pid;
    std::string input;
    // Reserving the full size, two line ends included, keeps the appends from reallocating and
    // leaving password bytes in freed memory that the cleanse below would not reach.
    input.reserve(oldPassword.size() + newPassword.size() + 2);
    input.append(oldPassword).append("\n").append(newPassword).append("\n");
    bool ok = writeToPipe(fds[1], input);
    OPENSSL_cleanse(input.data(), input.size());
    ::close(fds[1]);
    return ok;
}

std::filesystem::path runningProgramFile() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

std::filesystem::path defaultHelperProgram() {
    // Only the helper of this program's own installation, never one found
    // on a search path or beside a file somebody names.
    return helperProgramFor(runningProgramFile());
}

HelperStart helperStartFor(std::span<const std::string> args,
                           const std::filesystem::path& startDirectory) {
    HelperStart start;
    start.programFile = runningProgramFile();
    std::vector<std::string> line(args.begin(), args.end());
    // When the /proc link cannot be read, the first argument stands in for the program file, and
    // the command line then keeps it as given.
    if (start.programFile.empty() && !line.empty())
        start.programFile = line.front();
    // An empty argument list still yields a command line with the program as its first word.
    if (line.empty())
        line.push_back(start.programFile.string());
    else if (!start.programFile.empty())
        line.front() = start.programFile.string();
    start.commandLine = joinCommandLine(line);
    start.workingDirectory = startDirectory;
    return start;
}

bool confirmNewPassword(std::string_view newPassword, std::string_view confirmation,
                        Prompt& prompt) {
    if (newPassword == confirmation)
        return true;
    prompt.message(kPasswordMismatchText, Prompt::Icon::Exclamation);
    return false;
}

PasswordChangeResult startPasswordChange(std::string_view oldPassword, std::string_view newPassword,
                                         const HelperStart& start, Prompt& prompt,
                                         HelperLauncher& launcher,
                                         const std::function<void()>& requestClose) {
    // A program file in a read-only place, or a password file this user may
    // not write, could never be rewritten: say so now rather than close the
    // console for nothing.
    std::string problem;
    // An empty path means there is no password file to check. The program file is examined only if
    // this found no problem, so the user sees one reason at a time.
    if (auto file = consolePasswordFileFor(start.programFile); !file.empty())
        problem = passwordFileWriteProblem(file);
    if (problem.empty() && passwordAreaInProgramFile(start.programFile)) {
        if (int err = programFileWriteError(start.programFile))
            problem = unwritableProgramFileText(start.programFile, err);
    }
    if (!problem.empty()) {
        prompt.message(problem + "\n\n" + std::string(kPasswordNotChangedText),
                       Prompt::Icon::Error);
        return PasswordChangeResult::NotChanged;
    }
    if (prompt.ask(kRestartQuestionText, Prompt::Buttons::OkCancel, Prompt::Icon::Question) !=
        Prompt::Answer::Ok) {
        prompt.message(kPasswordNotChangedText, Prompt::Icon::Information);
        return PasswordChangeResult::NotChanged;
    }
    // The helper starts first: if it cannot, the console stays open rather
    // than closing for a change that will never happen.
    if (!launcher.start(start, oldPassword, newPassword)) {
        prompt.message(kPasswordNotChangedText, Prompt::Icon::Error);
        return PasswordChangeResult::HelperFailed;
    }
    // An empty function is allowed; the helper then runs without the console being asked to close.
    if (requestClose)
        requestClose();
    return PasswordChangeResult::HelperStarted;
}

} // namespace obrix
