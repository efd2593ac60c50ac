/*
 * Creates, stores and uses Ed25519 signing keys through libsodium. A key pair is derived entirely
 * from a 32-byte seed, so the private file holds just that seed and reading it rebuilds both
 * halves. Public keys have a file of their own with a different header, which keeps one kind from
 * being read as the other. Secret bytes are wiped from the local buffers here and from a key when
 * it is moved from or destroyed.
 */
#include "remote/SigningKey.h"

#include "remote/KeyFile.h"

#include <sodium.h>

#include <cstring>
#include <string_view>

namespace obrix {

namespace {

constexpr std::string_view kSigningKeyHeader = "obrix-signing-key 1\n";
constexpr std::string_view kPublicKeyHeader = "obrix-public-key 1\n";

// libsodium writes through plain pointers and cannot see the array sizes, so a mismatch has to
// stop the build here.
static_assert(crypto_sign_PUBLICKEYBYTES == kPublicKeySize);
static_assert(crypto_sign_BYTES == kSignatureSize);
static_assert(crypto_sign_SEEDBYTES == kSigningSeedSize);
static_assert(crypto_sign_SECRETKEYBYTES == 64);

std::string keyFileText(std::string_view header, const std::uint8_t* bytes, std::size_t size) {
    std::string text(header);
    text += hexDigits(bytes, size);
    text += '\n';
    return text;
}

// The 32 bytes of a key file of the given header; false for anything else.
bool parseKeyFileText(std::string_view text, std::string_view header, std::uint8_t* out) {
    // The signing header has 20 characters, so its file must be exactly 20 + 64 + 1 = 85 bytes;
    // the public one has 19 and needs 84. The size check also keeps the substr below within the
    // text.
    if (text.size() != header.size() + 2 * 32 + 1 || !text.starts_with(header) ||
        text.back() != '\n')
        return false;
    return parseHexDigits(text.substr(header.size(), 64), out, 32);
}

void setSigningError(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
}

} // namespace

bool initSodium() {
    // Idempotent and thread-safe in libsodium itself.
    return sodium_init() >= 0;
}

std::optional<SigningKey> SigningKey::generate() {
    if (!initSodium())
        return std::nullopt;
    std::array<std::uint8_t, kSigningSeedSize> seed{};
    randombytes_buf(seed.data(), seed.size());
    // The seed can be wiped afterwards because the key keeps what it needs; seed() gets it back
    // from the secret half.
    SigningKey key = fromSeed(seed);
    sodium_memzero(seed.data(), seed.size());
    return key;
}

SigningKey SigningKey::fromSeed(std::span<const std::uint8_t, kSigningSeedSize> seed) {
    initSodium();
    SigningKey key;
    // The same seed gives the same pair each time, which is what lets a stored seed stand for the
    // whole key.
    crypto_sign_seed_keypair(key.m_public.data(), key.m_secret.data(), seed.data());
    return key;
}

SigningKey::SigningKey(SigningKey&& other) noexcept
    : m_secret(other.m_secret), m_public(other.m_public) {
    // A move of an array is a copy, so the source has to be wiped explicitly. It keeps its public
    // half but must not sign any more.
    sodium_memzero(other.m_secret.data(), other.m_secret.size());
}

SigningKey& SigningKey::operator=(SigningKey&& other) noexcept {
    // Without this test, assigning a key to itself would wipe its own secret.
    if (this != &other) {
        m_secret = other.m_secret;
        m_public = other.m_public;
        sodium_memzero(other.m_secret.data(), other.m_secret.size());
    }
    return *this;
}

SigningKey::~SigningKey() {
    sodium_memzero(m_secret.data(), m_secret.size());
}

std::array<std::uint8_t, kSigningSeedSize> SigningKey::seed() const {
    std::array<std::uint8_t, kSigningSeedSize> seed{};
    // The 64-byte secret key begins with the seed, so nothing has to be computed. The caller
    // receives a plain array and has to wipe it, as writeSigningKeyFile does.
    crypto_sign_ed25519_sk_to_seed(seed.data(), m_secret.data());
    return seed;
}

Signature SigningKey::sign(std::span<const std::uint8_t> message) const {
    Signature signature{};
    // The length result is not needed, as a detached signature is 64 bytes.
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                         m_secret.data());
    return signature;
}

bool verifySignature(const PublicKey& key, std::span<const std::uint8_t> message,
                     std::span<const std::uint8_t, kSignatureSize> signature) {
    // A library that cannot start gives the same answer as a signature that does not match.
    if (!initSodium())
        return false;
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                       key.data()) == 0;
}

bool writeSigningKeyFile(const std::filesystem::path& path, const SigningKey& key,
                         std::string* error) {
    auto seed = key.seed();
    std::string text = keyFileText(kSigningKeyHeader, seed.data(), seed.size());
    sodium_memzero(seed.data(), seed.size());
    const bool ok = writeKeyFileText(path, text, 0600, error);
    sodium_memzero(text.data(), text.size());
    return ok;
}

std::optional<SigningKey> readSigningKeyFile(const std::filesystem::path& path,
                                             std::string* error) {
    // 256 is only an upper bound for reading; parseKeyFileText demands the exact size.
    auto text = readKeyFileText(path, 256, KeyFileAccess::Private, error);
    if (!text)
        return std::nullopt;
    std::array<std::uint8_t, kSigningSeedSize> seed{};
    std::optional<SigningKey> key;
    if (parseKeyFileText(*text, kSigningKeyHeader, seed.data()))
        key = SigningKey::fromSeed(seed);
    // Both buffers are wiped before the outcome is looked at, so a refused file is covered too. An
    // accepted key already has its own copy.
    sodium_memzero(seed.data(), seed.size());
    sodium_memzero(text->data(), text->size());
    if (!key)
        setSigningError(error, path.string() + ": not a signing key file");
    return key;
}

bool writePublicKeyFile(const std::filesystem::path& path, const PublicKey& key,
                        std::string* error) {
    // Nothing here is secret, so the file may be readable by everyone and the text needs no
    // wiping.
    return writeKeyFileText(path, keyFileText(kPublicKeyHeader, key.data(), key.size()), 0644,
                            error);
}

std::optional<PublicKey> readPublicKeyFile(const std::filesystem::path& path, std::string* error) {
    auto text = readKeyFileText(path, 256, KeyFileAccess::Public, error);
    if (!text)
        return std::nullopt;
    PublicKey key{};
    // The digits are decoded straight into key, which may be partly filled on failure and is then
    // not returned.
    if (!parseKeyFileText(*text, kPublicKeyHeader, key.data())) {
        setSigningError(error, path.string() + ": not a public key file");
        return std::nullopt;
    }
    return key;
}

} // namespace obrix
