/*
 * Turns a window's placement into six comma-separated numbers and back. Parsing eats one shared
 * view from the front, so the first number or comma that fails ends the chain with no placement.
 */
#include "base/WindowPlacement.h"

#include <charconv>
#include <cstdio>

namespace obrix {

namespace {

// Reads one number the way the stored string was written: leading blanks,
// an optional sign, then digits. Values outside the field's range fail.
template <class T> bool readNumber(std::string_view& s, T& out) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    // from_chars skips neither blanks nor a plus sign, hence the two steps above. For an unsigned
    // field it also refuses a minus.
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec != std::errc())
        return false;
    s.remove_prefix(std::size_t(ptr - s.data()));
    return true;
}

bool readComma(std::string_view& s) {
    if (s.empty() || s.front() != ',')
        return false;
    s.remove_prefix(1);
    return true;
}

} // namespace

std::optional<WindowPlacement> WindowPlacement::parse(std::string_view text) {
    WindowPlacement p;
    std::string_view s = text;
    // Text after the sixth number is left unread and does not fail the parse.
    if (!readNumber(s, p.flags) || !readComma(s) || !readNumber(s, p.showCmd) || !readComma(s) ||
        !readNumber(s, p.left) || !readComma(s) || !readNumber(s, p.top) || !readComma(s) ||
        !readNumber(s, p.right) || !readComma(s) || !readNumber(s, p.bottom))
        return std::nullopt;
    if (p.showCmd == kShowMinimized)
        p.showCmd = kShowNormal;
    return p;
}

std::string WindowPlacement::format(std::uint32_t forcedShowCmd) const {
    // The longest result is 69 characters: two numbers of 10, four of 11 and five commas.
    char buf[96];
    std::snprintf(buf, sizeof buf, "%u,%u,%d,%d,%d,%d", flags,
                  forcedShowCmd == kKeepShowCmd ? showCmd : forcedShowCmd, left, top, right,
                  bottom);
    return buf;
}

} // namespace obrix
