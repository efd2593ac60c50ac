#include "Helper.h"

#include "remote/CommandLine.h"
#include "remote/ConsolePassword.h"
#include "remote/KeyFile.h"
#include "remote/PasswordChange.h"
#include "remote/ProgramLocations.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace obrix::helper {

namespace {

// A password line holds far less, a request datagram in hexadecimal 1,718
// characters; anything longer is cut off rather than read without bound.
constexpr std::size_t kMaxLine = 4096;

} // namespace

// One byte at a time, so that no stdio buffer keeps a copy of the line.
bool readSecretLine(int fd, std::string& line) {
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
    if (!readSecretLine(fd, out.oldPassword))
        return false;
    readSecretLine(fd, out.newPassword);
    return true;
}

namespace {

// The system's installation: the program file is only read, once the
// console has let go of it.
ProgramFileOpen openProgramFileForReading(const std::filesystem::path& program, RetryTiming& timing,
                                          const ProgramInUse& inUse) {
    ProgramFileOpen result;
    const auto start = timing.now();
    while (inUse && inUse(program)) {
        if (timing.now() - start >= kProgramWaitLimit) {
            result.status = ProgramFileOpen::Status::StillInUse;
            return result;
        }
        timing.sleep(kProgramWaitStep);
    }
    UniqueFd fd(::open(program.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        result.error = errno;
        return result;
    }
    result.status = ProgramFileOpen::Status::Opened;
    result.fd = std::move(fd);
    return result;
}

} // namespace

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
    const bool areaInProgram = passwordAreaInProgramFile(program);
    const auto passwordFile = consolePasswordFileFor(program);
    if (auto problem = passwordFileWriteProblem(passwordFile); !problem.empty()) {
        result.outcome = StampOutcome::WriteError;
        result.detail = problem;
        return result;
    }
    auto file = areaInProgram ? openProgramFileWhenFree(program, timing, inUse)
                              : openProgramFileForReading(program, timing, inUse);
    switch (file.status) {
    case ProgramFileOpen::Status::Opened:
        result.outcome =
            changeStoredPassword(file.fd.get(), areaInProgram, passwordFile, passwords.oldPassword,
                                 passwords.newPassword, &result.detail);
        break;
    case ProgramFileOpen::Status::StillInUse:
        result.consoleStillRunning = true;
        result.outcome = StampOutcome::ReadError;
        result.detail = "the console did not exit within " +
                        std::to_string(kProgramWaitLimit.count()) + " seconds";
        break;
    case ProgramFileOpen::Status::Failed:
        result.outcome = StampOutcome::ReadError;
        if (int err = programFileWriteError(program); err && areaInProgram)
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

namespace obrix::helper {

bool dropPrivileges() {
    const gid_t gid = ::getgid();
    const uid_t uid = ::getuid();
    if (::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
        return false;
    return ::geteuid() == uid && ::getegid() == gid;
}

namespace {

void answerLine(std::FILE* out, std::string_view text) {
    std::fprintf(out, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(out);
}

constexpr std::chrono::seconds kWrongGuessDelay{1};

// The console's password file, read with the helper's privileges, which
// are then given up: the only thing done with them.
struct PrivilegedRead {
    std::filesystem::path file;
    PasswordFileRead read;
    bool dropped = true;
    // The file kept open to take turns on: every check of a password runs
    // under its lock, one at a time on the whole system.
    UniqueFd turns;
};

PrivilegedRead readWithPrivileges(bool privileged) {
    PrivilegedRead r;
    r.file = consolePasswordFileFor(consoleProgramForHelper(runningProgramFile()));
    if (!r.file.empty()) {
        r.read = readPasswordFile(r.file);
        if (r.read.status == PasswordFileRead::Status::Read)
            r.turns =
                UniqueFd(::open(r.file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    }
    if (privileged)
        r.dropped = dropPrivileges();
    return r;
}

// The reason a password file read cannot be used, or empty.
std::string unusableRead(const PrivilegedRead& r) {
    if (!r.dropped)
        return "cannot give up the helper's privileges";
    if (r.file.empty())
        return "the helper is not installed with a console";
    if (r.read.status == PasswordFileRead::Status::Missing)
        return "no password is set (no password file " + r.file.string() + ")";
    if (r.read.status != PasswordFileRead::Status::Read)
        return r.read.error;
    return {};
}

} // namespace

int runPublicKey(std::FILE* out, bool privileged) {
    const PrivilegedRead r = readWithPrivileges(privileged);
    if (auto why = unusableRead(r); !why.empty()) {
        answerLine(out, std::string(kSignerError) + why);
        return 1;
    }
    answerLine(out, hexDigits(r.read.sealed->publicKey.data(), kPublicKeySize));
    return 0;
}

int runSigner(int in, std::FILE* out, bool privileged) {
    PrivilegedRead r = readWithPrivileges(privileged);
    if (!r.dropped) {
        answerLine(out, std::string(kSignerError) + "cannot give up the helper's privileges");
        return 1;
    }
    Passwords passwords;
    passwords.oldPassword.reserve(1024);
    if (!readSecretLine(in, passwords.oldPassword))
        return 1;
    if (auto why = unusableRead(r); !why.empty()) {
        answerLine(out, std::string(kSignerError) + why);
        return 1;
    }
    // A user who may not read the file guesses only through this helper:
    // one guess at a time for the whole system, and a wrong one costs a
    // second more under the lock.
    if (r.turns)
        ::flock(r.turns.get(), LOCK_EX);
    auto unsealed = unsealConsoleKey(*r.read.sealed, passwords.oldPassword);
    passwords.wipe();
    if (unsealed.status == ConsoleKeyUnseal::Status::WrongPassword) {
        if (privileged)
            std::this_thread::sleep_for(kWrongGuessDelay);
        answerLine(out, kSignerInvalid);
        return 1;
    }
    if (r.turns)
        ::flock(r.turns.get(), LOCK_UN);
    if (unsealed.status != ConsoleKeyUnseal::Status::Unlocked) {
        answerLine(out, std::string(kSignerError) + "the signing key cannot be unsealed");
        return 1;
    }
    answerLine(out, kSignerUnlocked);
    std::string line;
    line.reserve(4096);
    while (readSecretLine(in, line))
        answerLine(out, signerTrailerLine(line, *unsealed.key, std::chrono::system_clock::now()));
    return 0;
}

} // namespace obrix::helper
