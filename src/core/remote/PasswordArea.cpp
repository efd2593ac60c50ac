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

bool deriveKey(std::string_view password, const std::uint8_t* salt, int rounds,
               std::array<std::uint8_t, kKeySize>& key) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                             static_cast<int>(kStampSaltSize), rounds, EVP_sha256(),
                             static_cast<int>(key.size()), key.data()) == 1;
}

bool looksCosted(const StampArea& area) {
    return (area[0] & 0xF0) == kDigestCostTag && (area[0] & 0x0F) <= kMaxDigestCost;
}

bool keyMatches(const StampArea& area, std::string_view password, int rounds) {
    std::array<std::uint8_t, kKeySize> key{};
    if (!deriveKey(password, area.data(), rounds, key))
        return false;
    bool same = CRYPTO_memcmp(key.data(), area.data() + kStampSaltSize, key.size()) == 0;
    OPENSSL_cleanse(key.data(), key.size());
    return same;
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

int digestRoundsOf(const StampArea& area) {
    return looksCosted(area) ? digestRounds(area[0] & 0x0F) : kLegacyDigestRounds;
}

std::optional<StampArea> makePasswordDigest(std::string_view password, int cost) {
    if (cost < 0 || cost > kMaxDigestCost)
        return std::nullopt;
    StampArea area{};
    // The cost byte differs from the pattern's first byte, so the digest
    // never reads as "no password".
    static_assert((kNoPasswordByte & 0xF0) != kDigestCostTag);
    area[0] = static_cast<std::uint8_t>(kDigestCostTag | cost);
    if (RAND_bytes(area.data() + 1, static_cast<int>(kStampSaltSize - 1)) != 1)
        return std::nullopt;
    std::array<std::uint8_t, kKeySize> key{};
    if (!deriveKey(password, area.data(), digestRounds(cost), key))
        return std::nullopt;
    std::copy(key.begin(), key.end(), area.begin() + kStampSaltSize);
    OPENSSL_cleanse(key.data(), key.size());
    return area;
}

bool digestMatches(const StampArea& area, std::string_view password) {
    if (isNoPasswordPattern(area))
        return false;
    // An older area's random first byte may look like a cost byte: the
    // costed reading is tried first, then the older one.
    if (looksCosted(area) && keyMatches(area, password, digestRounds(area[0] & 0x0F)))
        return true;
    return keyMatches(area, password, kLegacyDigestRounds);
}

bool PasswordArea::checkPassword(std::string_view text) const {
    if (!hasPassword())
        return text.empty();
    return digestMatches(m_area, text);
}

} // namespace obrix
