/*
 * Copies printable bytes through and expands the rest to four characters each, so a newline (0x0A)
 * comes out as the text \x0A.
 */
#include "base/PrintableText.h"

#include <cstdio>

namespace obrix {

std::string printableText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

} // namespace obrix
