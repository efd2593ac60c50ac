#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace obrix {

// Ed25519 (libsodium): the console and the master sign what they send with
// a private key that never leaves them; a client holds only the public keys,
// so a client's boot files give their reader nothing to sign with.
inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kSigningSeedSize = 32;

using PublicKey = std::array<std::uint8_t, kPublicKeySize>;
using Signature = std::array<std::uint8_t, kSignatureSize>;

// A private signing key, held in memory that is wiped when it goes; moved,
// never copied.
class SigningKey {
public:
    // A new random key; nothing when the system's random source fails.
    static std::optional<SigningKey> generate();
    // The key of a 32-byte seed (a sealed key's contents, a test's fixed key).
    static SigningKey fromSeed(std::span<const std::uint8_t, kSigningSeedSize> seed);

    SigningKey(SigningKey&& other) noexcept;
    SigningKey& operator=(SigningKey&& other) noexcept;
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;
    ~SigningKey();

    const PublicKey& publicKey() const { return m_public; }
    // The seed the key is made from: what a key file or a sealed key keeps.
    std::array<std::uint8_t, kSigningSeedSize> seed() const;
    Signature sign(std::span<const std::uint8_t> message) const;

private:
    SigningKey() = default;
    std::array<std::uint8_t, 64> m_secret{}; // libsodium's form: seed, then public key
    PublicKey m_public{};
};

// True when `signature` is the signature of `message` under `key`.
bool verifySignature(const PublicKey& key, std::span<const std::uint8_t> message,
                     std::span<const std::uint8_t, kSignatureSize> signature);

// A private key file: "obrix-signing-key 1" and the seed as 64 hexadecimal
// digits on the next line, mode 0600. Refused when another user owns it or
// others may read or change it.
bool writeSigningKeyFile(const std::filesystem::path& path, const SigningKey& key,
                         std::string* error = nullptr);
std::optional<SigningKey> readSigningKeyFile(const std::filesystem::path& path,
                                             std::string* error = nullptr);

// A public key file: "obrix-public-key 1" and the key as 64 hexadecimal
// digits on the next line, mode 0644. Refused when someone other than its
// owner (this user or root) may change it.
bool writePublicKeyFile(const std::filesystem::path& path, const PublicKey& key,
                        std::string* error = nullptr);
std::optional<PublicKey> readPublicKeyFile(const std::filesystem::path& path,
                                           std::string* error = nullptr);

// Makes sure libsodium is initialised; false when it cannot be (no random
// source). Every function above calls it.
bool initSodium();

} // namespace obrix
