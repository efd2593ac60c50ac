#pragma once

#include "remote/ConsolePasswordFile.h"
#include "remote/PasswordArea.h"
#include "remote/RemoteAuth.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace obrix {

// What a password the user typed unlocks.
struct PasswordUnlock {
    enum class Status { Unlocked, WrongPassword, Failed };
    Status status = Status::Failed;
    // Signs the requests once unlocked; none for a console whose password is
    // only the program file's check (no signing key was ever made for it).
    std::shared_ptr<RequestSigner> signer;
    std::string error; // for the user, when failed
};

// The console's remote-control password as its installation keeps it.
class ConsolePassword {
public:
    virtual ~ConsolePassword() = default;
    virtual bool hasPassword() const = 0;
    // Exact and case-sensitive; with no password set only the empty text
    // unlocks, and nothing is signed.
    virtual PasswordUnlock unlock(std::string_view password) = 0;
};

// Only the program file's 16-byte check: a console whose password was set
// before the password file existed. Its requests go unsigned.
class AreaConsolePassword final : public ConsolePassword {
public:
    explicit AreaConsolePassword(const PasswordArea& area) : m_area(area) {}
    bool hasPassword() const override { return m_area.hasPassword(); }
    PasswordUnlock unlock(std::string_view password) override;

private:
    PasswordArea m_area;
};

// The password file read by this process: the password unseals the key,
// which signs in this process.
class SealedConsolePassword final : public ConsolePassword {
public:
    SealedConsolePassword(
        const SealedConsoleKey& sealed,
        RemoteClock clock = [] { return std::chrono::system_clock::now(); })
        : m_sealed(sealed), m_clock(std::move(clock)) {}
    bool hasPassword() const override { return true; }
    PasswordUnlock unlock(std::string_view password) override;

private:
    SealedConsoleKey m_sealed;
    RemoteClock m_clock;
};

// A password file this user may not read (the system's installation keeps
// it for root only): the helper `zqhelper --sign`, installed privileged,
// checks the password and signs each datagram; the key never reaches this
// process.
class HelperConsolePassword final : public ConsolePassword {
public:
    explicit HelperConsolePassword(std::filesystem::path helper) : m_helper(std::move(helper)) {}
    bool hasPassword() const override { return true; }
    PasswordUnlock unlock(std::string_view password) override;

private:
    std::filesystem::path m_helper;
};

// The password of the console at `console`: its password file where one
// exists (read here, or through `helper` when this user may not read it),
// otherwise the program file's `area`. Nothing, with the reason, for a
// password file that is damaged or refused: such a file never falls back
// to unsigned requests.
std::unique_ptr<ConsolePassword> openConsolePassword(const std::filesystem::path& console,
                                                     const PasswordArea& area,
                                                     const std::filesystem::path& helper,
                                                     std::string* error);

// The helper's side of `zqhelper --sign`: its lines in and out. The first
// line in is the password; the answer is "ok", "invalid" or "error TEXT".
// Then each line in is a request datagram in hexadecimal, each answer its
// trailer in hexadecimal or "error TEXT". Only reboot and execute datagrams
// are signed, stamped with the helper's own clock and a nonce of its own.
inline constexpr std::string_view kSignerUnlocked = "ok";
inline constexpr std::string_view kSignerInvalid = "invalid";
inline constexpr std::string_view kSignerError = "error ";
// zqhelper --public-key: the one line the helper writes is the console's
// public key in hexadecimal, or "error TEXT".
// The console's public key as the helper reads it; nothing, with the
// reason, when it cannot.
std::optional<PublicKey> publicKeyFromHelper(const std::filesystem::path& helper,
                                             std::string* error);

std::string signerTrailerLine(std::string_view datagramHex, const SigningKey& key,
                              std::chrono::system_clock::time_point now);

} // namespace obrix
