#pragma once

#include "base/ByteStream.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace obrix {

// The 8-byte identity of sets, computers, jobs and master reports: the
// seconds and milliseconds of the clock when it was made, and a sequence
// number that keeps identities made in the same millisecond apart.
// Marks the constructors of records about to be read from a file: they skip
// making a new uid, which the read overwrites anyway.
struct ForReadingTag {
    explicit ForReadingTag() = default;
};
inline constexpr ForReadingTag kForReading{};

struct Uid {
    std::uint32_t seconds = 0;
    std::uint16_t millis = 0;
    std::uint16_t sequence = 0;

    static constexpr std::size_t kStoredSize = 8;

    bool operator==(const Uid&) const = default;
    bool isZero() const { return seconds == 0 && millis == 0 && sequence == 0; }

    // 16 upper-case hexadecimal digits: seconds, milliseconds, sequence.
    std::string toString() const;
    static std::optional<Uid> parse(std::string_view text);

    void write(ByteWriter& w) const;
    bool read(ByteReader& r) { return r.u32(seconds) && r.u16(millis) && r.u16(sequence); }
};

struct UidHash {
    std::size_t operator()(const Uid& u) const noexcept {
        std::uint64_t v =
            (std::uint64_t(u.seconds) << 32) | (std::uint64_t(u.millis) << 16) | u.sequence;
        return std::hash<std::uint64_t>()(v);
    }
};

// One reading of the wall clock: seconds since 1970 (UTC) and milliseconds.
struct UidClockReading {
    std::uint32_t seconds = 0;
    std::uint16_t millis = 0;
};
using UidClock = std::function<UidClockReading()>;
UidClockReading systemUidClock();

// Makes identities that never repeat the last one made. Thread-safe.
//
// The sequence of each millisecond starts at a per-process offset, so that
// two programs making identities in the same millisecond (the console and
// the command line, say) do not hand out the same ones. Without a given
// offset it is made from the process id (spread so that neighbouring ids
// start far apart) and made again in a forked child.
class UidGenerator {
public:
    explicit UidGenerator(UidClock clock = systemUidClock,
                          std::optional<std::uint16_t> sequenceStart = std::nullopt);
    Uid next();
    void setClock(UidClock clock);
    std::uint16_t sequenceStart();

private:
    void followProcess();

    std::mutex m_mutex;
    UidClock m_clock;
    Uid m_last;
    std::uint32_t m_counter = 0;
    bool m_fixedStart = false;
    std::uint16_t m_start = 0;
    long m_pid = 0;
};

// The sequence offset of a process with this id.
std::uint16_t uidSequenceStartForProcess(long pid);

// The process-wide generator behind NewUid.
UidGenerator& processUidGenerator();
Uid NewUid();

} // namespace obrix
