/*
 * Splits a sender's output, arriving in arbitrary chunks, into lines. Progress lines raise the
 * acknowledged byte count, and other lines are kept until takeLines collects them.
 */
#include "cloning/SenderProgress.h"

#include <limits>

namespace obrix {

std::int64_t SenderProgress::parseProgressLine(std::string_view l) {
    constexpr std::string_view kPrefix = "bytes=";
    if (l.substr(0, kPrefix.size()) != kPrefix)
        return -1;
    std::uint64_t v = 0;
    bool digits = false;
    // Digits grouped by spaces, up to the next field.
    for (std::size_t i = kPrefix.size(); i < l.size(); ++i) {
        // Spaces are skipped, so "bytes=1 048 576 x" gives 1048576 and stops at the x.
        const char c = l[i];
        if (c == ' ')
            continue;
        if (c < '0' || c > '9')
            break;
        const std::uint64_t d = std::uint64_t(c - '0');
        // Tests before multiplying that v * 10 + d still fits a signed 64-bit value.
        if (v > (std::uint64_t(std::numeric_limits<std::int64_t>::max()) - d) / 10)
            return -1;
        v = v * 10 + d;
        digits = true;
    }
    return digits ? std::int64_t(v) : -1;
}

void SenderProgress::line(std::string_view l) {
    if (l.empty())
        return;
    const std::int64_t n = parseProgressLine(l);
    if (n >= 0) {
        // The count only grows; a lower figure is ignored.
        if (std::uint64_t(n) > m_acknowledged)
            m_acknowledged = std::uint64_t(n);
        return;
    }
    if (m_lines.size() < 256)
        m_lines.emplace_back(l);
}

void SenderProgress::feed(std::string_view chunk) {
    for (char c : chunk) {
        // An unfinished line waits in m_partial for the next chunk. "\r\n" yields an extra empty
        // line, which line() drops.
        if (c == '\r' || c == '\n') {
            line(m_partial);
            m_partial.clear();
        } else if (m_partial.size() < kMaxLine) {
            m_partial += c;
        }
    }
}

std::vector<std::string> SenderProgress::takeLines() {
    std::vector<std::string> out;
    out.swap(m_lines);
    return out;
}

} // namespace obrix
