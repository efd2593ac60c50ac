#include "model/Uid.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace obrix {

std::string Uid::toString() const {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%.8X%.4X%.4X", unsigned(seconds), unsigned(millis),
                  unsigned(sequence));
    return buf;
}

std::optional<Uid> Uid::parse(std::string_view text) {
    if (text.size() != 16)
        return std::nullopt;
    auto hex = [&](std::size_t pos, std::size_t len, auto& out) {
        for (std::size_t i = pos; i < pos + len; ++i) {
            char c = text[i];
            bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!digit)
                return false;
        }
        auto [p, ec] = std::from_chars(text.data() + pos, text.data() + pos + len, out, 16);
        return ec == std::errc() && p == text.data() + pos + len;
    };
    Uid u;
    if (!hex(0, 8, u.seconds) || !hex(8, 4, u.millis) || !hex(12, 4, u.sequence))
        return std::nullopt;
    return u;
}

void Uid::write(ByteWriter& w) const {
    w.u32(seconds);
    w.u16(millis);
    w.u16(sequence);
}

UidClockReading systemUidClock() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return {static_cast<std::uint32_t>(ms / 1000), static_cast<std::uint16_t>(ms % 1000)};
}

std::uint16_t uidSequenceStartForProcess(long pid) {
    // Multiplying by an odd number permutes the 16-bit values: processes
    // whose ids differ below 65536 start apart, neighbours by about 40,000.
    return static_cast<std::uint16_t>(std::uint32_t(pid) * 0x9E37u);
}

UidGenerator::UidGenerator(UidClock clock, std::optional<std::uint16_t> sequenceStart)
    : m_clock(std::move(clock)), m_fixedStart(sequenceStart.has_value()),
      m_start(sequenceStart.value_or(0)) {
    followProcess();
}

void UidGenerator::followProcess() {
    if (m_fixedStart)
        return;
    const long pid = long(::getpid());
    if (pid == m_pid)
        return;
    // A new process (or a forked child): its own offset, and nothing made
    // by the parent counts as made here.
    m_pid = pid;
    m_start = uidSequenceStartForProcess(pid);
    m_last = Uid{};
    m_counter = 0;
}

std::uint16_t UidGenerator::sequenceStart() {
    std::lock_guard lock(m_mutex);
    followProcess();
    return m_start;
}

Uid UidGenerator::next() {
    std::lock_guard lock(m_mutex);
    followProcess();
    for (;;) {
        const UidClockReading now = m_clock();
        // Only the milliseconds decide whether the sequence starts again.
        if (now.millis != m_last.millis || m_last.isZero())
            m_counter = 0;
        else if (m_counter > 0xFFFF)
            // Every sequence of this millisecond is used; wrapping would repeat
            // an identity already handed out, so wait for the clock to move on.
            continue;
        const Uid uid{now.seconds, now.millis, std::uint16_t(m_start + m_counter)};
        if (uid == m_last)
            continue;
        ++m_counter;
        m_last = uid;
        return uid;
    }
}

void UidGenerator::setClock(UidClock clock) {
    std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
}

UidGenerator& processUidGenerator() {
    static UidGenerator generator;
    return generator;
}

Uid NewUid() {
    return processUidGenerator().next();
}

} // namespace obrix
