#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace obrix {

// The remote-control password lives as a 16-byte digest inside the
// console's own program file, directly after a 21-byte scrambled marker by
// which the helper program finds it. The console never stores it anywhere
// else and reads it from its loaded image.
inline constexpr std::size_t kStampMarkerSize = 21;
inline constexpr std::size_t kStampAreaSize = 16;
inline constexpr std::size_t kMaxPasswordLength = 15;
// A digest is PBKDF2-HMAC-SHA256 over the password. Its first byte tells
// the cost: the high nibble 0xB marks the costed form and the low nibble c
// gives 9,375 << c rounds; the first four bytes (cost byte and three random
// ones) are the salt, the other twelve the derived key. Areas stamped before
// the cost was recorded hold four random salt bytes and 100,000 rounds; they
// still verify, by trial when their first byte happens to look costed.
inline constexpr std::size_t kStampSaltSize = 4;
inline constexpr std::uint8_t kDigestCostTag = 0xB0;
inline constexpr int kDigestBaseRounds = 9'375;
inline constexpr int kDefaultDigestCost = 6; // 600,000 rounds
inline constexpr int kMaxDigestCost = 10;    // beyond this a stamp is read as the older form
inline constexpr int kLegacyDigestRounds = 100'000;

// The rounds a cost code stands for.
constexpr int digestRounds(int cost) {
    return kDigestBaseRounds << cost;
}

using StampArea = std::array<std::uint8_t, kStampAreaSize>;
using StampMarker = std::array<std::uint8_t, kStampMarkerSize>;

// The scrambled marker, read from the program's own copy so that no second
// copy of it ends up in the program file.
StampMarker stampMarker();
// The area as the program was built or stamped.
StampArea programStampArea();

// What a program file holds when no password is set.
StampArea noPasswordPattern();
bool isNoPasswordPattern(const StampArea& area);

// The digest of a password with a fresh random salt at the given cost (the
// default everywhere but in tests that need many digests quickly). Never the
// no-password pattern. Nothing when the system's random source fails or the
// cost is out of range.
std::optional<StampArea> makePasswordDigest(std::string_view password,
                                            int cost = kDefaultDigestCost);
// True if `password` gives `area` with the salt and cost stored in it.
bool digestMatches(const StampArea& area, std::string_view password);
// The rounds a check of this area costs: its recorded cost, or the older
// form's fixed count.
int digestRoundsOf(const StampArea& area);

// The stored password of a program: has / check.
class PasswordArea {
public:
    explicit PasswordArea(const StampArea& area) : m_area(area) {}
    static PasswordArea ofProgram() { return PasswordArea(programStampArea()); }

    bool hasPassword() const { return !isNoPasswordPattern(m_area); }
    // Exact and case-sensitive; the empty text passes only when no password is set.
    bool checkPassword(std::string_view text) const;
    const StampArea& area() const { return m_area; }

private:
    StampArea m_area;
};

} // namespace obrix
