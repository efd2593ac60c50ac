/*
 * Keeps the console's signing key in a file sealed by the remote-control password, and changes
 * that password. Argon2id makes a seal key from password and salt, which encrypts the key's seed
 * while also authenticating the header and public key. Reading and decoding need no password and
 * end in a status; unsealing is a separate step on the decoded record. A password change runs
 * through all of it: read, unseal with the old password, seal the same key under the new one,
 * write.
 */
#include "remote/ConsolePasswordFile.h"

#include "base/ByteStream.h"
#include "remote/KeyFile.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace obrix {

namespace {

constexpr std::array<std::uint8_t, 4> kPasswordFileMagic{'O', 'X', 'P', 'W'};
constexpr std::uint32_t kPasswordFileFormat = 1;
// 4 + 4 + 16 + 16 = 40 bytes, which ends just before the nonce. It must follow any change to the
// field order in encodePasswordFile.
constexpr std::size_t kAssociatedHeadSize = 40; // magic, format, costs, salt
// The costs are read from the file before anything can authenticate them, so this bounds the
// memory a file can make the derivation ask for.
constexpr std::uint64_t kMaxPasswordMemory = 4ull << 30;

// The header writes these numbers out without including libsodium. If the library's constants
// differ, the build stops here instead of producing records with other sizes or costs.
static_assert(kDefaultPasswordCost.operations == crypto_pwhash_OPSLIMIT_MODERATE);
static_assert(kDefaultPasswordCost.memoryBytes == crypto_pwhash_MEMLIMIT_MODERATE);
static_assert(kCheapestPasswordCost.operations == crypto_pwhash_argon2id_OPSLIMIT_MIN);
static_assert(kCheapestPasswordCost.memoryBytes == crypto_pwhash_argon2id_MEMLIMIT_MIN);
static_assert(kPasswordSaltSize == crypto_pwhash_SALTBYTES);
static_assert(kSealNonceSize == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kSealedSeedSize == kSigningSeedSize + crypto_aead_xchacha20poly1305_ietf_ABYTES);

void setPasswordFileError(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
}

// All bounds are inclusive. libsodium's own memory maximum depends on the width of size_t, so a
// value that passes both maxima also survives the cast to size_t in sealKeyOf.
bool costInRange(const PasswordHashCost& c) {
    return c.operations >= crypto_pwhash_argon2id_OPSLIMIT_MIN &&
           c.operations <= crypto_pwhash_argon2id_OPSLIMIT_MAX &&
           c.memoryBytes >= crypto_pwhash_argon2id_MEMLIMIT_MIN &&
           c.memoryBytes <= kMaxPasswordMemory &&
           c.memoryBytes <= crypto_pwhash_argon2id_MEMLIMIT_MAX;
}

// The low half goes first, which continues the little-endian order across all eight bytes: 4 GiB,
// 0x100000000, is written as 0 and then 1.
void writeU64(ByteWriter& w, std::uint64_t v) {
    w.u32(static_cast<std::uint32_t>(v));
    w.u32(static_cast<std::uint32_t>(v >> 32));
}

bool readU64(ByteReader& r, std::uint64_t& v) {
    std::uint32_t lo = 0, hi = 0;
    if (!r.u32(lo) || !r.u32(hi))
        return false;
    // The cast must come before the shift, because shifting a 32-bit value by 32 is undefined.
    v = static_cast<std::uint64_t>(hi) << 32 | lo;
    return true;
}

// The sealed seed's associated data: everything of the record but the
// nonce and the seal itself, so that no field can be changed unnoticed.
std::array<std::uint8_t, kAssociatedHeadSize + kPublicKeySize>
associatedData(const SealedConsoleKey& s) {
    // Taking the head from the encoded record keeps it equal to the file's bytes. While sealing,
    // sealedSeed is still zero at this point, which does not matter because it is not copied. The
    // nonce can stay out too: a changed one makes the tag check fail anyway.
    const auto bytes = encodePasswordFile(s);
    std::array<std::uint8_t, kAssociatedHeadSize + kPublicKeySize> ad{};
    std::memcpy(ad.data(), bytes.data(), kAssociatedHeadSize);
    std::memcpy(ad.data() + kAssociatedHeadSize, s.publicKey.data(), kPublicKeySize);
    return ad;
}

// The seal's key: Argon2id of the password; false when it cannot run.
bool sealKeyOf(const SealedConsoleKey& s, std::string_view password,
               std::array<std::uint8_t, crypto_aead_xchacha20poly1305_ietf_KEYBYTES>& key) {
    // Salt and costs come from the record itself, so the same password gives the same key again
    // after the default costs have changed.
    return crypto_pwhash(key.data(), key.size(), password.data(), password.size(), s.salt.data(),
                         s.cost.operations, static_cast<std::size_t>(s.cost.memoryBytes),
                         crypto_pwhash_ALG_ARGON2ID13) == 0;
}

} // namespace

std::optional<SealedConsoleKey> sealConsoleKey(const SigningKey& key, std::string_view password,
                                               PasswordHashCost cost) {
    if (!initSodium() || !costInRange(cost))
        return std::nullopt;
    SealedConsoleKey s;
    // Costs, salt and public key must be in place before sealKeyOf and associatedData, which read
    // them from `s`. Anything changed in them afterwards would make the record impossible to
    // unseal.
    s.cost = cost;
    randombytes_buf(s.salt.data(), s.salt.size());
    randombytes_buf(s.nonce.data(), s.nonce.size());
    s.publicKey = key.publicKey();
    std::array<std::uint8_t, crypto_aead_xchacha20poly1305_ietf_KEYBYTES> sealKey{};
    if (!sealKeyOf(s, password, sealKey))
        return std::nullopt;
    auto seed = key.seed();
    const auto ad = associatedData(s);
    unsigned long long sealedSize = 0;
    // The output is the 32-byte seed plus a 16-byte tag, 48 bytes, which fills sealedSeed exactly.
    // The null argument is a secret nonce that this cipher does not use.
    crypto_aead_xchacha20poly1305_ietf_encrypt(s.sealedSeed.data(), &sealedSize, seed.data(),
                                               seed.size(), ad.data(), ad.size(), nullptr,
                                               s.nonce.data(), sealKey.data());
    sodium_memzero(seed.data(), seed.size());
    sodium_memzero(sealKey.data(), sealKey.size());
    if (sealedSize != s.sealedSeed.size())
        return std::nullopt;
    return s;
}

ConsoleKeyUnseal unsealConsoleKey(const SealedConsoleKey& sealed, std::string_view password) {
    ConsoleKeyUnseal result;
    // The costs are checked here as well, since a record need not have come through
    // decodePasswordFile. The result starts out as Failed, so the bare returns in this function
    // report that.
    if (!initSodium() || !costInRange(sealed.cost))
        return result;
    std::array<std::uint8_t, crypto_aead_xchacha20poly1305_ietf_KEYBYTES> sealKey{};
    if (!sealKeyOf(sealed, password, sealKey))
        return result;
    std::array<std::uint8_t, kSigningSeedSize> seed{};
    unsigned long long seedSize = 0;
    const auto ad = associatedData(sealed);
    // A wrong password derives another key and the tag does not match. An altered salt, cost,
    // nonce, public key or seal fails the same check and is therefore reported as WrongPassword
    // too.
    const bool opened =
        crypto_aead_xchacha20poly1305_ietf_decrypt(
            seed.data(), &seedSize, nullptr, sealed.sealedSeed.data(), sealed.sealedSeed.size(),
            ad.data(), ad.size(), sealed.nonce.data(), sealKey.data()) == 0 &&
        seedSize == seed.size();
    // Wiped before the outcome is looked at, so that both paths clear it.
    sodium_memzero(sealKey.data(), sealKey.size());
    if (!opened) {
        result.status = ConsoleKeyUnseal::Status::WrongPassword;
        return result;
    }
    SigningKey key = SigningKey::fromSeed(seed);
    sodium_memzero(seed.data(), seed.size());
    // The seal covers the public key, so this holds unless the file was made
    // wrongly: never sign with a key the clients do not know.
    if (key.publicKey() != sealed.publicKey)
        return result;
    result.status = ConsoleKeyUnseal::Status::Unlocked;
    result.key = std::move(key);
    return result;
}

std::array<std::uint8_t, kPasswordFileSize> encodePasswordFile(const SealedConsoleKey& s) {
    ByteWriter w;
    w.bytes(kPasswordFileMagic);
    w.u32(kPasswordFileFormat);
    writeU64(w, s.cost.operations);
    writeU64(w, s.cost.memoryBytes);
    w.bytes(s.salt);
    w.bytes(s.nonce);
    w.bytes(s.publicKey);
    w.bytes(s.sealedSeed);
    std::array<std::uint8_t, kPasswordFileSize> out{};
    // The fields add up to 4 + 4 + 8 + 8 + 16 + 24 + 32 + 48 = 144. The copy takes that many bytes
    // from the writer without checking, so a new field must change kPasswordFileSize with it.
    std::memcpy(out.data(), w.buffer().data(), out.size());
    return out;
}

std::optional<SealedConsoleKey> decodePasswordFile(std::span<const std::uint8_t> bytes) {
    // The size must match exactly, so a record with bytes appended is refused as well as a short
    // one.
    if (bytes.size() != kPasswordFileSize)
        return std::nullopt;
    ByteReader r(bytes);
    std::array<std::uint8_t, 4> magic{};
    std::uint32_t format = 0;
    SealedConsoleKey s;
    // The reads follow the file's layout and stop at the first failure; the costs are judged only
    // after every field has been read.
    if (!r.bytes(magic) || magic != kPasswordFileMagic || !r.u32(format) ||
        format != kPasswordFileFormat || !readU64(r, s.cost.operations) ||
        !readU64(r, s.cost.memoryBytes) || !r.bytes(s.salt) || !r.bytes(s.nonce) ||
        !r.bytes(s.publicKey) || !r.bytes(s.sealedSeed) || !costInRange(s.cost))
        return std::nullopt;
    return s;
}

PasswordFileRead readPasswordFile(const std::filesystem::path& path) {
    PasswordFileRead result;
    struct stat st {};
    // lstat looks at a link itself, not at its target. A link or other special file is then no
    // regular file, skips the access test below and is left to readKeyFileText.
    if (::lstat(path.c_str(), &st) != 0) {
        result.status =
            errno == ENOENT ? PasswordFileRead::Status::Missing : PasswordFileRead::Status::Refused;
        result.error = path.string() + ": " + std::strerror(errno);
        // EACCES means that a directory on the way may not be searched, so whether the file exists
        // is unknown. Calling it Missing would make openConsolePassword go on with unsigned
        // requests; NotReadable sends it to the helper.
        if (errno == EACCES)
            result.status = PasswordFileRead::Status::NotReadable;
        return result;
    }
    // Against the effective user: the privileged helper reads the file as
    // root on behalf of a user who may not.
    if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0 &&
        errno == EACCES) {
        result.status = PasswordFileRead::Status::NotReadable;
        result.error = path.string() + ": " + std::strerror(EACCES);
        return result;
    }
    std::string error;
    // The status is still its default, Refused, so the failures from here on only have to fill in
    // the reason.
    auto text = readKeyFileText(path, kPasswordFileSize, KeyFileAccess::Private, &error);
    if (!text) {
        result.error = error;
        return result;
    }
    result.sealed =
        decodePasswordFile({reinterpret_cast<const std::uint8_t*>(text->data()), text->size()});
    if (!result.sealed) {
        result.error = path.string() + ": damaged (not a console password file of format 1); " +
                       "remove it and set the password again (the clients then need the new " +
                       "public key)";
        return result;
    }
    result.status = PasswordFileRead::Status::Read;
    return result;
}

bool writePasswordFile(const std::filesystem::path& path, const SealedConsoleKey& sealed,
                       std::string* error) {
    std::error_code ec;
    // A directory that already exists is not an error here and leaves `ec` clear.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
        setPasswordFileError(error, path.parent_path().string() + ": " + ec.message());
        return false;
    }
    const auto bytes = encodePasswordFile(sealed);
    // The string serves as a byte container. Built from iterators, it keeps its full length even
    // where the record holds zero bytes.
    return writeKeyFileText(path, std::string(bytes.begin(), bytes.end()), 0600, error);
}

std::string passwordFileWriteProblem(const std::filesystem::path& path) {
    std::filesystem::path dir = path.parent_path();
    std::error_code ec;
    // Climbs to the nearest directory that exists, since writePasswordFile makes the missing ones
    // below it. For /a/b/c/file with only /a present, it goes from /a/b/c over /a/b to /a. The
    // root is its own parent and ends the climb; a relative path can run empty and then means the
    // current directory.
    while (!dir.empty() && !std::filesystem::exists(dir, ec) && dir != dir.parent_path())
        dir = dir.parent_path();
    if (dir.empty())
        dir = ".";
    // The directory is tested, not the file, because renaming a new file into place needs write
    // and search permission there. The effective user counts, as it does for the write itself.
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
        return {};
    // Saved at once, because building the message could change errno.
    const int err = errno;
    return "the remote-control password is kept in " + path.string() + ", and this user may " +
           "not write " + dir.string() + " (" + std::strerror(err) +
           "): change it as the administrator (sudo obrix password change)";
}

PasswordFileChange changePasswordFile(const std::filesystem::path& path,
                                      std::string_view oldPassword, std::string_view newPassword,
                                      std::string* error, PasswordHashCost cost) {
    const PasswordFileRead current = readPasswordFile(path);
    // NotReadable and Refused must stop here. Taken as missing, they would lead to a new key
    // written over the one whose public half the clients hold.
    if (current.status != PasswordFileRead::Status::Read &&
        current.status != PasswordFileRead::Status::Missing) {
        setPasswordFileError(error, current.error);
        return PasswordFileChange::Failed;
    }
    std::optional<SigningKey> key;
    if (current.sealed) {
        auto unsealed = unsealConsoleKey(*current.sealed, oldPassword);
        if (unsealed.status == ConsoleKeyUnseal::Status::WrongPassword)
            return PasswordFileChange::InvalidPassword;
        if (unsealed.status != ConsoleKeyUnseal::Status::Unlocked) {
            setPasswordFileError(error, path.string() + ": the key cannot be unsealed");
            return PasswordFileChange::Failed;
        }
        key = std::move(unsealed.key);
    }
    // This comes after the unseal, so removing an existing file needs the old password too. A file
    // already gone counts as success, so an empty new password with no file gives Changed.
    if (newPassword.empty()) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            setPasswordFileError(error, path.string() + ": " + std::strerror(errno));
            return PasswordFileChange::Failed;
        }
        return PasswordFileChange::Changed;
    }
    // The key is unset here only when there was no file. Generating one can fail as well, so it is
    // tested again before sealing, and both failures share one message.
    if (!key)
        key = SigningKey::generate();
    std::optional<SealedConsoleKey> sealed;
    if (key)
        sealed = sealConsoleKey(*key, newPassword, cost);
    if (!sealed) {
        setPasswordFileError(error, "the signing key cannot be sealed (random source or memory)");
        return PasswordFileChange::Failed;
    }
    // The existing file is untouched up to this point, so any earlier failure leaves the old
    // password working.
    return writePasswordFile(path, *sealed, error) ? PasswordFileChange::Changed
                                                   : PasswordFileChange::Failed;
}

} // namespace obrix
