#pragma once

#include "remote/SigningKey.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace obrix {

// The console's password file: the console's Ed25519 signing key, its seed
// sealed (XChaCha20-Poly1305) under a key that Argon2id derives from the
// remote-control password, and the public key in the clear. Only the
// console's administrator may read it (mode 0600); a wrong password is told
// apart from a damaged file by the seal.
//
// Packed, little-endian, 144 bytes:
//   0   4  "OXPW"
//   4   4  format, 1
//   8   8  Argon2id operations
//   16  8  Argon2id memory in bytes
//   24 16  random salt
//   40 24  random nonce of the seal
//   64 32  the public key
//   96 48  the sealed seed (32 bytes and the 16-byte tag); bytes 0..39 and
//          the public key are its associated data
struct PasswordHashCost {
    std::uint64_t operations = 0;
    std::uint64_t memoryBytes = 0;
};
// libsodium's moderate costs (3 passes over 256 MiB), about 0.6 s.
inline constexpr PasswordHashCost kDefaultPasswordCost{3, 256ull << 20};
// The smallest costs Argon2id takes: for tests that seal many keys.
inline constexpr PasswordHashCost kCheapestPasswordCost{1, 8192};

inline constexpr std::size_t kPasswordFileSize = 144;
inline constexpr std::size_t kPasswordSaltSize = 16;
inline constexpr std::size_t kSealNonceSize = 24;
inline constexpr std::size_t kSealedSeedSize = kSigningSeedSize + 16;

struct SealedConsoleKey {
    PasswordHashCost cost;
    std::array<std::uint8_t, kPasswordSaltSize> salt{};
    std::array<std::uint8_t, kSealNonceSize> nonce{};
    PublicKey publicKey{};
    std::array<std::uint8_t, kSealedSeedSize> sealedSeed{};
};

// Seals `key` under `password` with a fresh salt and nonce; nothing when
// the random source fails, the costs are out of range or memory is short.
std::optional<SealedConsoleKey> sealConsoleKey(const SigningKey& key, std::string_view password,
                                               PasswordHashCost cost = kDefaultPasswordCost);

struct ConsoleKeyUnseal {
    enum class Status { Unlocked, WrongPassword, Failed };
    Status status = Status::Failed;
    std::optional<SigningKey> key; // when unlocked
};
// The signing key, only for the password it was sealed under. Failed when
// the derivation cannot run (memory) or the seed does not give the public
// key stored beside it.
ConsoleKeyUnseal unsealConsoleKey(const SealedConsoleKey& sealed, std::string_view password);

std::array<std::uint8_t, kPasswordFileSize> encodePasswordFile(const SealedConsoleKey& sealed);
// Nothing for anything but a whole record of format 1 with costs Argon2id
// takes (and at most 4 GiB of memory).
std::optional<SealedConsoleKey> decodePasswordFile(std::span<const std::uint8_t> bytes);

struct PasswordFileRead {
    enum class Status { Read, Missing, NotReadable, Refused };
    Status status = Status::Refused;
    std::optional<SealedConsoleKey> sealed; // when read
    std::string error;                      // for the user, unless read or missing
};
// Reads the password file without following a link; refused (with a
// reason) when another user owns it, others may read it, or it is damaged.
PasswordFileRead readPasswordFile(const std::filesystem::path& path);
// Writes the whole file with mode 0600 (a temporary made with that mode,
// synced and renamed into place), making its directory when missing.
bool writePasswordFile(const std::filesystem::path& path, const SealedConsoleKey& sealed,
                       std::string* error = nullptr);

// Why this user cannot replace the password file at `path` (it names the
// place), or empty when it can: the file's directory, or the nearest one
// that exists, must be writable.
std::string passwordFileWriteProblem(const std::filesystem::path& path);

enum class PasswordFileChange { Changed, InvalidPassword, Failed };
// The change of the remote-control password in the password file: the old
// password must unseal the file where one exists (where none exists, the
// caller checks it against the program file's area); the same signing
// key is sealed again under the new password, so that the clients' public
// key stays valid; a new key is made where none exists; an empty new
// password removes the file. `cost` only for tests.
PasswordFileChange changePasswordFile(const std::filesystem::path& path,
                                      std::string_view oldPassword, std::string_view newPassword,
                                      std::string* error = nullptr,
                                      PasswordHashCost cost = kDefaultPasswordCost);

} // namespace obrix
