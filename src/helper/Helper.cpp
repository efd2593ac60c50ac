#include "Helper.h"

#include "remote/CommandLine.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace obrix::helper {

namespace {

// A password line holds far less; anything longer is cut off rather than
// read without bound.
constexpr std::size_t kMaxLine = 1024;

bool readLine(std::FILE* in, std::string& line) {
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(in)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (line.size() < kMaxLine)
            line += static_cast<char>(c);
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

bool readPasswords(std::FILE* in, Passwords& out) {
    out.oldPassword.reserve(kMaxLine);
    out.newPassword.reserve(kMaxLine);
    if (!readLine(in, out.oldPassword))
        return false;
    readLine(in, out.newPassword);
    return true;
}

StampResult stampProgramFile(const std::filesystem::path& program, const Passwords& passwords,
                             RetryTiming& timing, const ProgramInUse& inUse) {
    StampResult result;
    auto file = openProgramFileWhenFree(program, timing, inUse);
    switch (file.status) {
    case ProgramFileOpen::Status::Opened:
        result.outcome =
            rewritePasswordStamp(file.fd.get(), passwords.oldPassword, passwords.newPassword);
        break;
    case ProgramFileOpen::Status::StillInUse:
        result.consoleStillRunning = true;
        result.outcome = StampOutcome::ReadError;
        break;
    case ProgramFileOpen::Status::Failed:
        result.outcome = StampOutcome::ReadError;
        break;
    }
    return result;
}

int restartConsole(const std::string& commandLine) {
    auto args = splitCommandLine(commandLine);
    if (!args || args->empty()) {
        std::fprintf(stderr, "zqhelper: the console's command line cannot be used\n");
        return 2;
    }
    std::vector<char*> argv;
    for (auto& a : *args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The console gets no stdin of ours: the passwords came through it.
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }
    std::fflush(nullptr);
    ::execvp(argv[0], argv.data());
    std::fprintf(stderr, "zqhelper: cannot start %s: %s\n", argv[0], std::strerror(errno));
    return 127;
}

} // namespace obrix::helper
