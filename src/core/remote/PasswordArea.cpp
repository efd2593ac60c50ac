#include "remote/PasswordArea.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

namespace obrix {

namespace {

constexpr std::uint8_t kMarkerShift = 0x1D;
constexpr std::uint8_t kNoPasswordByte = 0xA5;
constexpr std::size_t kStampSize = kStampMarkerSize + kStampAreaSize;
constexpr std::size_t kKeySize = kStampAreaSize - kStampSaltSize;

// The marker exists in the program only in its scrambled form: this runs in
// the compiler, and the plain text never reaches the object file.
consteval std::array<std::uint8_t, kStampSize> initialStamp() {
    constexpr char text[] = "zvZVPasswordStampZVzv";
    static_assert(sizeof text - 1 == kStampMarkerSize);
    std::array<std::uint8_t, kStampSize> s{};
    for (std::size_t i = 0; i < kStampMarkerSize; ++i)
        s[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(text[i]) + kMarkerShift);
    s[kStampMarkerSize] = kNoPasswordByte;
    return s;
}

} // namespace

// The marker and the area in one initialised, writable array, so that they
// lie side by side in the program file's data and a rewrite of the file is
// what the loaded image shows. External and used, so that it is kept; read
// only through volatile access, so that the compiler never folds the built-in
// value into the code.
[[gnu::used]] constinit std::array<std::uint8_t, kStampSize> g_obrixPasswordStamp = initialStamp();

namespace {

template <std::size_t N> std::array<std::uint8_t, N> readStamp(std::size_t offset) {
    const volatile std::uint8_t* p = g_obrixPasswordStamp.data() + offset;
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i)
        out[i] = p[i];
    return out;
}

bool deriveKey(std::string_view password, const std::uint8_t* salt,
               std::array<std::uint8_t, kKeySize>& key) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                             static_cast<int>(kStampSaltSize), kStampIterations, EVP_sha256(),
                             static_cast<int>(key.size()), key.data()) == 1;
}

} // namespace

StampMarker stampMarker() {
    return readStamp<kStampMarkerSize>(0);
}

StampArea programStampArea() {
    return readStamp<kStampAreaSize>(kStampMarkerSize);
}

StampArea noPasswordPattern() {
    StampArea a{};
    a[0] = kNoPasswordByte;
    return a;
}

bool isNoPasswordPattern(const StampArea& area) {
    return area == noPasswordPattern();
}

std::optional<StampArea> makePasswordDigest(std::string_view password) {
    StampArea area{};
    const StampArea none = noPasswordPattern();
    // A salt that differs from the pattern's first bytes keeps the digest
    // from ever reading as "no password".
    do {
        if (RAND_bytes(area.data(), static_cast<int>(kStampSaltSize)) != 1)
            return std::nullopt;
    } while (std::equal(area.begin(), area.begin() + kStampSaltSize, none.begin()));
    std::array<std::uint8_t, kKeySize> key{};
    if (!deriveKey(password, area.data(), key))
        return std::nullopt;
    std::copy(key.begin(), key.end(), area.begin() + kStampSaltSize);
    OPENSSL_cleanse(key.data(), key.size());
    return area;
}

bool digestMatches(const StampArea& area, std::string_view password) {
    if (isNoPasswordPattern(area))
        return false;
    std::array<std::uint8_t, kKeySize> key{};
    if (!deriveKey(password, area.data(), key))
        return false;
    bool same = CRYPTO_memcmp(key.data(), area.data() + kStampSaltSize, key.size()) == 0;
    OPENSSL_cleanse(key.data(), key.size());
    return same;
}

bool PasswordArea::checkPassword(std::string_view text) const {
    if (!hasPassword())
        return text.empty();
    return digestMatches(m_area, text);
}

} // namespace obrix
