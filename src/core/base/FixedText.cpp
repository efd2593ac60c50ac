/*
 * Cuts text to a byte limit, between words where it can, and compares texts ignoring ASCII case.
 */
#include "base/FixedText.h"

namespace obrix {

std::string shortenedOnWord(std::string_view s, std::size_t max) {
    if (s.size() <= max)
        return std::string(s);
    static constexpr std::string_view kEllipsis = "...";
    if (max <= kEllipsis.size())
        return std::string(s.substr(0, max));
    const std::size_t room = max - kEllipsis.size();
    std::size_t cut = room;
    // A word may end right at the room's edge.
    if (s[room] != ' ') {
        // With `max` 12, "alpha beta gamma" has room for 9, which ends inside "beta", so it
        // becomes "alpha...". With 13 the room ends at a space, giving "alpha beta...".
        const std::size_t space = s.substr(0, room).find_last_of(' ');
        if (space != std::string_view::npos && space > 0)
            cut = space;
    }
    // Drops trailing separators so that none stands before the dots.
    while (cut > 0 &&
           (s[cut - 1] == ' ' || s[cut - 1] == ',' || s[cut - 1] == ':' || s[cut - 1] == ';'))
        --cut;
    return std::string(s.substr(0, cut)) + std::string(kEllipsis);
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

} // namespace obrix
