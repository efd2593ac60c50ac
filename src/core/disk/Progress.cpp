/*
 * Turns byte counts into progress text on a stdio stream. A run begins with start, which resets
 * the counters and draws the first state; update stores the latest count and decides whether a
 * redraw is due, and finish closes the run. All three print through draw, which computes the
 * share, rate and time left. The count given to update is the total so far, not an increment.
 */
#include "disk/Progress.h"

#include <algorithm>

namespace obrix::disk {

std::string TextProgress::formatBytes(std::uint64_t n) {
    char buf[32];
    if (n < (1u << 20))
        std::snprintf(buf, sizeof buf, "%.1f KiB", double(n) / 1024.0);
    else if (n < (1ull << 30))
        std::snprintf(buf, sizeof buf, "%.1f MiB", double(n) / 1048576.0);
    else
        std::snprintf(buf, sizeof buf, "%.2f GiB", double(n) / 1073741824.0);
    return buf;
}

void TextProgress::start(std::string_view what, std::uint64_t totalBytes) {
    m_what = what;
    m_total = totalBytes;
    m_done = 0;
    m_lastTenth = -1;
    m_begin = std::chrono::steady_clock::now();
    m_lastDraw = {};
    m_started = true;
    draw(false);
}

void TextProgress::update(std::uint64_t doneBytes) {
    m_done = doneBytes;
    const auto now = std::chrono::steady_clock::now();
    // A terminal is redrawn at most five times a second. Plain output gets a line only when the
    // tenth changes: 35 of 100 bytes gives 3, and 39 then prints nothing.
    if (m_terminal) {
        if (now - m_lastDraw >= std::chrono::milliseconds(200))
            draw(false);
    } else {
        const int tenth = m_total ? int(std::min<std::uint64_t>(10, m_done * 10 / m_total)) : 0;
        if (tenth != m_lastTenth)
            draw(false);
    }
}

void TextProgress::finish(bool ok) {
    // Makes a second finish, or one without start, silent.
    if (!m_started)
        return;
    m_started = false;
    if (ok)
        m_done = m_total;
    // Skips the closing line when plain output already showed the last tenth and the work
    // succeeded.
    if (m_terminal || m_lastTenth != 10 || !ok)
        draw(true);
}

void TextProgress::notice(std::string_view text) {
    // Wipes the bar so the notice gets its own line; the next draw puts the bar below it.
    if (m_terminal)
        std::fputs("\r\033[K", m_out);
    std::fprintf(m_out, "%.*s\n", int(text.size()), text.data());
    std::fflush(m_out);
}

void TextProgress::draw(bool final) {
    const auto now = std::chrono::steady_clock::now();
    m_lastDraw = now;
    const double secs = std::chrono::duration<double>(now - m_begin).count();
    // In the first 50 ms the rate counts as 0, which leaves the time at --:-- rather than guessing
    // from too little data.
    const double rate = secs > 0.05 ? double(m_done) / secs : 0.0;
    const double frac = m_total ? std::min(1.0, double(m_done) / double(m_total)) : 1.0;
    std::string left = "--:--";
    if (rate > 0 && m_total > m_done) {
        const long s = long(double(m_total - m_done) / rate);
        char b[32];
        std::snprintf(b, sizeof b, "%ld:%02ld", s / 60, s % 60);
        left = b;
    } else if (m_total <= m_done) {
        left = "0:00";
    }
    const std::string done = formatBytes(m_done), total = formatBytes(m_total),
                      speed = formatBytes(std::uint64_t(rate));
    if (m_terminal) {
        constexpr int kWidth = 30;
        const int filled = int(frac * kWidth);
        std::string bar(std::size_t(filled), '#');
        bar.resize(kWidth, '.');
        std::fprintf(m_out, "\r\033[K%s [%s] %3d%% %s of %s, %s/s, %s left", m_what.c_str(),
                     bar.c_str(), int(frac * 100), done.c_str(), total.c_str(), speed.c_str(),
                     left.c_str());
        if (final)
            std::fputc('\n', m_out);
    } else {
        m_lastTenth = m_total ? int(std::min<std::uint64_t>(10, m_done * 10 / m_total)) : 0;
        std::fprintf(m_out, "%s: %d%% %s of %s, %s/s, %s left\n", m_what.c_str(), int(frac * 100),
                     done.c_str(), total.c_str(), speed.c_str(), left.c_str());
    }
    std::fflush(m_out);
}

} // namespace obrix::disk
