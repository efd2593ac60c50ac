#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace obrix {

// A fixed-size 8-bit text field as the files hold it: a NUL-terminated
// string in N bytes, written whole. Every byte is kept as read, including
// those after the terminator, and a field without a terminator never lets a
// reader run past its N bytes.
template <std::size_t N> struct FixedText {
    static_assert(N > 0);
    static constexpr std::size_t capacity = N;
    static constexpr std::size_t maxLength = N - 1;

    std::array<char, N> bytes{};

    FixedText() = default;
    FixedText(std::string_view s) { assign(s); }

    std::string_view view() const {
        const char* end = static_cast<const char*>(std::memchr(bytes.data(), 0, N));
        return std::string_view(bytes.data(), end ? std::size_t(end - bytes.data()) : N);
    }
    std::string str() const { return std::string(view()); }
    const char* data() const { return bytes.data(); }
    bool empty() const { return bytes[0] == 0; }
    std::size_t length() const { return view().size(); }

    // Stores up to N - 1 characters and zero-fills the rest; false when the
    // text had to be cut.
    bool assign(std::string_view s) {
        const std::size_t n = std::min(s.size(), maxLength);
        if (n)
            std::memcpy(bytes.data(), s.data(), n);
        std::fill(bytes.begin() + n, bytes.end(), '\0');
        return n == s.size() && s.find('\0') == std::string_view::npos;
    }
    void clear() { bytes.fill('\0'); }

    bool operator==(const FixedText&) const = default;
};

// At most `max` bytes of `s` for a fixed field: the whole text when it
// fits, else cut at the last space within the room (a word that alone
// overflows it is cut) and ended with "...", so the field never ends
// mid-word. The part that matters belongs at the start of such a text.
std::string shortenedOnWord(std::string_view s, std::size_t max);

// Case-insensitive comparison of 8-bit texts in the ASCII range, as the
// system compares names and paths.
bool equalsNoCase(std::string_view a, std::string_view b);
// A-Z to a-z; every other byte as it is (the files' names are 8-bit texts).
inline char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

} // namespace obrix
