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
// PBKDF2-HMAC-SHA256 rounds; the count is not stored in the area, so
// changing it invalidates every stamped password.
inline constexpr int kStampIterations = 100'000;
inline constexpr std::size_t kStampSaltSize = 4;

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

// The digest of a password with a fresh random salt: 4 bytes of salt, then
// 12 bytes of PBKDF2-HMAC-SHA256. Never the no-password pattern. Nothing
// when the system's random source fails.
std::optional<StampArea> makePasswordDigest(std::string_view password);
// True if `password` gives `area` with the salt stored in it.
bool digestMatches(const StampArea& area, std::string_view password);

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
