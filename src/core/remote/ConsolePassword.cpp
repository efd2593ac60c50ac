/*
 * Decides how a console's remote-control password is checked and turns a right password into a
 * signer for its requests. The state of the password file picks one of three ways: the program
 * file's check with no signer, an unseal in this process, or a child helper that holds the key.
 * Talk with the helper goes strictly line by line: the password, its verdict, then one answer for
 * each datagram. The child outlives the unlock call because the signer handed back owns its
 * process object. The answers to datagrams on the helper's side are made here too.
 */
#include "remote/ConsolePassword.h"

#include "remote/KeyFile.h"
#include "remote/ProgramLocations.h"

#include <sodium.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace obrix {

namespace {

// The longest line either side of the signing helper writes: a datagram of
// 859 bytes in hexadecimal.
constexpr std::size_t kSignerLineLimit = 4096;
// The password's derivation takes about a second; a helper silent for this
// long is taken as hung.
constexpr int kSignerAnswerLimitMs = 60'000;

// A child `zqhelper --sign` and the two pipes to it.
class SignerProcess {
public:
    ~SignerProcess() { finish(); }

    bool start(const std::filesystem::path& helper, std::string mode, std::string& error) {
        int in[2], out[2];
        // Close-on-exec keeps all four pipe ends out of the child, except for the two copies dup2
        // makes below, which lose the flag. If the child kept a copy of its own input's write end,
        // that input would never reach end of file.
        if (::pipe2(in, O_CLOEXEC) != 0)
            return fail(error, "cannot make a pipe");
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return fail(error, "cannot make a pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::string program = helper.string();
        std::vector<char*> argv{program.data(), mode.data(), nullptr};
        // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below.
        // The path is used as given, with no search through PATH, and the child gets this
        // process's environment.
        const int rc =
            posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The parent's ends are stored before rc is tested, so that finish() closes them after a
        // failed start too. The child's ends are already closed here: with out[1] still open, a
        // helper that died would not show up as end of file in readLine().
        m_in = in[1];
        m_out = out[0];
        if (rc != 0) {
            // The pid is unspecified after a failed spawn; -1 keeps finish() from waiting for a
            // process that was never made.
            m_pid = -1;
            return fail(error, helper.string() + ": " + std::strerror(rc));
        }
        return true;
    }

    bool writeLine(std::string_view text) {
        sigset_t pipeSet, oldSet;
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        // Writing to a helper that has exited raises SIGPIPE, which by default ends the whole
        // process. Blocked for this thread, it lets the write fail with EPIPE, and the caller gets
        // false instead.
        pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
        bool ok = writeAll(text) && writeAll("\n");
        // A failed write can leave a SIGPIPE pending, which would strike as soon as the old mask
        // is back, so it is taken here without waiting. If the caller had the signal blocked
        // already, a pending one may be the caller's and is left alone.
        if (!ok && !sigismember(&oldSet, SIGPIPE)) {
            timespec zero{};
            sigtimedwait(&pipeSet, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
        return ok;
    }

    // One line of the helper's answer; nothing when it ends, hangs or
    // writes more than a line can hold.
    std::optional<std::string> readLine() {
        std::string line;
        for (;;) {
            pollfd p{m_out, POLLIN, 0};
            // The limit starts anew for each byte and after an interrupted poll, so it bounds the
            // helper's silence, not the time for a whole line. Zero from poll means the time ran
            // out.
            const int ready = ::poll(&p, 1, kSignerAnswerLimitMs);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return std::nullopt;
            char c = 0;
            // Reading single bytes leaves whatever follows the newline in the pipe, so no buffer
            // has to be carried over to the next call.
            const ssize_t n = ::read(m_out, &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return std::nullopt;
            if (c == '\n')
                return line;
            // The newline does not count: a line of exactly 4096 characters is still returned,
            // while a further character that is not a newline drops it all.
            if (line.size() >= kSignerLineLimit)
                return std::nullopt;
            line += c;
        }
    }

    // The pipes are closed before the wait, so a helper blocked on reading sees end of file and
    // one blocked on writing gets an error; waiting first could leave both sides stuck. The wait
    // also reaps the child. The members are reset, so a second call does nothing.
    void finish() {
        if (m_in >= 0)
            ::close(m_in);
        if (m_out >= 0)
            ::close(m_out);
        m_in = m_out = -1;
        if (m_pid > 0) {
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        m_pid = -1;
    }

private:
    static bool fail(std::string& error, std::string text) {
        error = std::move(text);
        return false;
    }
    bool writeAll(std::string_view bytes) {
        std::size_t done = 0;
        // A pipe may take only part of the bytes, so each round goes on from `done`. A result of
        // zero counts as failure rather than looping forever.
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_in, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
};

// Leaves the key in the helper: it sends the datagram and appends the trailer that comes back.
// Requests and answers are matched only by their order, so calls on one signer must not overlap.
class HelperRequestSigner final : public RequestSigner {
public:
    explicit HelperRequestSigner(std::unique_ptr<SignerProcess> process)
        : m_process(std::move(process)) {}
    std::optional<std::vector<std::uint8_t>> sign(std::span<const std::uint8_t> datagram) override {
        if (!m_process->writeLine(hexDigits(datagram.data(), datagram.size())))
            return std::nullopt;
        auto line = m_process->readLine();
        std::array<std::uint8_t, remote_auth::kTrailerSize> trailer{};
        // An "error TEXT" line is not hexadecimal, so a refusal ends as nothing, just like a hang
        // or a closed pipe; the helper's text is not passed on.
        if (!line || !parseHexDigits(*line, trailer.data(), trailer.size()))
            return std::nullopt;
        std::vector<std::uint8_t> out(datagram.begin(), datagram.end());
        out.insert(out.end(), trailer.begin(), trailer.end());
        return out;
    }

private:
    std::unique_ptr<SignerProcess> m_process;
};

PasswordUnlock failedUnlock(std::string text) {
    PasswordUnlock u;
    u.status = PasswordUnlock::Status::Failed;
    u.error = std::move(text);
    return u;
}

} // namespace

PasswordUnlock AreaConsolePassword::unlock(std::string_view password) {
    PasswordUnlock u;
    u.status = m_area.checkPassword(password) ? PasswordUnlock::Status::Unlocked
                                              : PasswordUnlock::Status::WrongPassword;
    return u;
}

PasswordUnlock SealedConsolePassword::unlock(std::string_view password) {
    auto unsealed = unsealConsoleKey(m_sealed, password);
    PasswordUnlock u;
    switch (unsealed.status) {
    case ConsoleKeyUnseal::Status::Unlocked:
        u.status = PasswordUnlock::Status::Unlocked;
        // The key is dereferenced without a test because unsealConsoleKey sets it whenever it
        // reports Unlocked.
        u.signer = std::make_shared<KeyRequestSigner>(std::move(*unsealed.key), m_clock);
        return u;
    case ConsoleKeyUnseal::Status::WrongPassword:
        u.status = PasswordUnlock::Status::WrongPassword;
        return u;
    case ConsoleKeyUnseal::Status::Failed:
        break;
    }
    return failedUnlock("the console's signing key cannot be unsealed (too little memory, or a "
                        "damaged password file)");
}

PasswordUnlock HelperConsolePassword::unlock(std::string_view password) {
    if (m_helper.empty())
        return failedUnlock("the password file may be read only by its owner, and this console "
                            "has no helper to sign for it");
    // Until the signer takes it over, the process belongs to this call, so every early return
    // below closes the pipes and reaps the child.
    auto process = std::make_unique<SignerProcess>();
    std::string error;
    if (!process->start(m_helper, "--sign", error))
        return failedUnlock("cannot start the password helper: " + error);
    if (!process->writeLine(password))
        return failedUnlock("the password helper did not take the password");
    auto answer = process->readLine();
    if (!answer)
        return failedUnlock("the password helper gave no answer");
    PasswordUnlock u;
    if (*answer == kSignerUnlocked) {
        u.status = PasswordUnlock::Status::Unlocked;
        // The same process is handed on, not a new one: it has already accepted this password and
        // answers datagrams on the same pipes.
        u.signer = std::make_shared<HelperRequestSigner>(std::move(process));
        return u;
    }
    if (*answer == kSignerInvalid) {
        u.status = PasswordUnlock::Status::WrongPassword;
        return u;
    }
    // The prefix ends with a space, so what remains is the bare reason: "error no random nonce"
    // gives "no random nonce".
    if (answer->starts_with(kSignerError))
        return failedUnlock("password helper: " + answer->substr(kSignerError.size()));
    return failedUnlock("the password helper gave an unknown answer");
}

std::unique_ptr<ConsolePassword> openConsolePassword(const std::filesystem::path& console,
                                                     const PasswordArea& area,
                                                     const std::filesystem::path& helper,
                                                     std::string* error) {
    const auto file = consolePasswordFileFor(console);
    if (file.empty())
        return std::make_unique<AreaConsolePassword>(area);
    auto read = readPasswordFile(file);
    switch (read.status) {
    case PasswordFileRead::Status::Read:
        return std::make_unique<SealedConsolePassword>(*read.sealed);
    case PasswordFileRead::Status::Missing:
        return std::make_unique<AreaConsolePassword>(area);
    case PasswordFileRead::Status::NotReadable:
        // The helper is not started here. An empty helper path still gives an object, and only its
        // unlock() reports that there is no helper.
        return std::make_unique<HelperConsolePassword>(helper);
    case PasswordFileRead::Status::Refused:
        break;
    }
    if (error)
        *error = read.error;
    return nullptr;
}

std::optional<PublicKey> publicKeyFromHelper(const std::filesystem::path& helper,
                                             std::string* error) {
    auto fail = [error](std::string text) -> std::optional<PublicKey> {
        if (error)
            *error = std::move(text);
        return std::nullopt;
    };
    if (helper.empty())
        return fail("the password file may be read only by its owner, and obrix has no helper "
                    "to read it");
    // Nothing is written to this helper, which answers with one line. The destructor closes the
    // pipes and waits for it on every return.
    SignerProcess process;
    std::string why;
    if (!process.start(helper, "--public-key", why))
        return fail("cannot start the password helper: " + why);
    auto line = process.readLine();
    PublicKey key{};
    if (line && parseHexDigits(*line, key.data(), key.size()))
        return key;
    if (line && line->starts_with(kSignerError))
        return fail("password helper: " + line->substr(kSignerError.size()));
    return fail("the password helper gave no public key");
}

std::string signerTrailerLine(std::string_view datagramHex, const SigningKey& key,
                              std::chrono::system_clock::time_point now) {
    // The size rounds down, so 7 digits would give 3 bytes; the odd length is refused before any
    // parsing.
    std::vector<std::uint8_t> datagram(datagramHex.size() / 2);
    if (datagramHex.size() % 2 != 0 ||
        !parseHexDigits(datagramHex, datagram.data(), datagram.size()))
        return std::string(kSignerError) + "not hexadecimal digits";
    // The empty test must come first, since datagram[0] is read next. That byte fixes the length
    // the datagram must have, and the whole must also decode, so the key does not sign arbitrary
    // bytes.
    if (datagram.empty() || remoteDatagramLength(datagram[0]) != datagram.size() ||
        !decodeRemoteDatagram(datagram))
        return std::string(kSignerError) + "not a reboot or execute request";
    auto signedDatagram = signDatagram(datagram, key, now);
    if (!signedDatagram)
        return std::string(kSignerError) + "no random nonce";
    // The signed datagram is the request followed by its trailer. Only the trailer is sent back,
    // as HelperRequestSigner still has the request and joins the two itself.
    return hexDigits(signedDatagram->data() + datagram.size(), remote_auth::kTrailerSize);
}

} // namespace obrix
