#include "image/Lzs.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace obrix::lzs {

namespace {

inline std::uint64_t load64be(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap64(v);
    return v;
}

// Reads bits most significant first. The top `count` bits of `bits` are the
// next bits of the stream; `in` is where the byte after them starts.
class BitSource {
public:
    BitSource(const std::uint8_t* in, std::size_t n) : m_begin(in), m_in(in), m_end(in + n) {}

    // Makes at least 56 bits available, or all that are left, and never
    // more than 63: a run of ones as long as the whole word would otherwise
    // be skipped by a shift of 64, which the language leaves undefined (and
    // x86 turns into no shift at all).
    void refill() {
        if (m_end - m_in >= 8) {
            m_bits |= load64be(m_in) >> m_count;
            m_in += (63 - m_count) >> 3;
            m_count |= 56;
            return;
        }
        while (m_count < 56 && m_in < m_end) {
            m_bits |= std::uint64_t(*m_in++) << (56 - m_count);
            m_count += 8;
        }
    }
    bool has(unsigned n) {
        if (m_count < n)
            refill();
        return m_count >= n;
    }
    // n from 1 to 32, with has(n) true.
    std::uint32_t peek(unsigned n) const { return std::uint32_t(m_bits >> (64 - n)); }
    void skip(unsigned n) {
        m_bits <<= n;
        m_count -= n;
    }
    std::uint32_t take(unsigned n) {
        const std::uint32_t v = peek(n);
        skip(n);
        return v;
    }
    unsigned count() const { return m_count; }
    // Position of the next bit, counted from the first bit of the input.
    std::size_t bitPosition() const { return std::size_t(m_in - m_begin) * 8 - m_count; }
    // Continues at a bit position at or before the end of the input.
    void seek(std::size_t bit) {
        m_in = m_begin + bit / 8;
        m_bits = 0;
        m_count = 0;
        refill();
        skip(unsigned(bit % 8));
    }
    // Takes every whole group of four one-bits among the next bits (a long
    // length code's continuation groups); returns how many.
    std::size_t takeFullGroups() {
        std::size_t groups = 0;
        for (;;) {
            refill();
            const unsigned available = m_count;
            const unsigned ones = std::min<unsigned>(unsigned(std::countl_one(m_bits)), available);
            skip(ones / 4 * 4);
            groups += ones / 4;
            // The run of ones ended among the bits at hand, or nothing is left.
            if (ones < available || m_in == m_end)
                return groups;
        }
    }
    const std::uint8_t* begin() const { return m_begin; }
    const std::uint8_t* end() const { return m_end; }
    // Bytes used so far, the partly used one included.
    std::size_t bytesUsed() const { return std::size_t(m_in - m_begin) - m_count / 8; }

private:
    const std::uint8_t* m_begin;
    const std::uint8_t* m_in;
    const std::uint8_t* m_end;
    std::uint64_t m_bits = 0;
    unsigned m_count = 0;
};

enum class Stop { EndMarker, Truncated, Damaged, OutputFull };

// Copies `length` bytes to `out` from `offset` bytes back, forward, so that
// a copy that overlaps what it writes repeats its pattern. `room` is the
// space from `out` to the end of the output, at least `length`.
inline void copyMatch(std::uint8_t* out, std::size_t offset, std::size_t length, std::size_t room) {
    const std::uint8_t* from = out - offset;
    if (offset == 1) {
        std::memset(out, *from, length);
    } else if (offset >= 8 && room >= length + 8) {
        // Chunks of 8 never overlap their source at this distance.
        for (std::size_t k = 0; k < length; k += 8)
            std::memcpy(out + k, from + k, 8);
    } else if (length <= offset) {
        std::memcpy(out, from, length);
    } else {
        // The pattern repeats every `offset` bytes, so whatever has been
        // written so far is a whole number of periods and may be copied
        // again in one piece: the pieces double.
        std::uint8_t* d = out;
        std::size_t left = length;
        while (left) {
            const std::size_t n = std::min(left, std::size_t(d - from));
            std::memcpy(d, from, n);
            d += n;
            left -= n;
        }
    }
}

// Decodes runs of eight literals at a time: 72 bits, so the bit offset
// within a byte stays the same from one run to the next. Stops before the
// first group of eight that holds anything but literals, or when fewer than
// 16 input bytes or 8 output bytes are left. Returns the bytes written.
std::size_t decodeLiteralRuns(BitSource& bits, std::uint8_t* out, std::size_t room) {
    const std::size_t start = bits.bitPosition();
    const std::uint8_t* p = bits.begin() + start / 8;
    const unsigned o = unsigned(start % 8);
    const std::uint8_t* const end = bits.end();
    std::uint8_t* const outBegin = out;
    // The flag bit of each of the eight tokens, in the first 64 of the 72 bits.
    constexpr std::uint64_t kFlags = 0x8040201008040201ull;
    while (end - p >= 16 && room >= 8) {
        const std::uint64_t a = load64be(p);
        const std::uint64_t b = load64be(p + 8);
        const std::uint64_t hi = o ? (a << o) | (b >> (64 - o)) : a;
        if (hi & kFlags)
            break;
        std::uint8_t bytes[8];
        for (unsigned j = 0; j < 7; ++j)
            bytes[j] = std::uint8_t(hi >> (55 - 9 * j));
        bytes[7] = std::uint8_t(b >> (56 - o));
        std::memcpy(out, bytes, 8);
        out += 8;
        room -= 8;
        p += 9;
    }
    const std::size_t written = std::size_t(out - outBegin);
    if (written)
        bits.seek(std::size_t(p - bits.begin()) * 8 + o);
    return written;
}

} // namespace

Decompressor::Decompressor() {
    reset();
}

void Decompressor::reset() {
    m_history.fill(0);
    m_historyLength = 0;
}

void Decompressor::remember(const std::uint8_t* data, std::size_t n) {
    if (n == 0)
        return; // an empty block may come with no buffer at all
    if (n >= kMaxOffset) {
        std::memcpy(m_history.data(), data + n - kMaxOffset, kMaxOffset);
        m_historyLength = kMaxOffset;
        return;
    }
    const std::size_t keepOld = std::min(m_historyLength, kMaxOffset - n);
    std::memmove(m_history.data(), m_history.data() + m_historyLength - keepOld, keepOld);
    std::memcpy(m_history.data() + keepOld, data, n);
    m_historyLength = keepOld + n;
}

unsigned Decompressor::decompress(const std::uint8_t*& src, std::size_t& srcCount,
                                  std::uint8_t*& dst, std::size_t& dstCount) {
    BitSource bits(src, srcCount);
    std::uint8_t* const outBegin = dst;
    std::uint8_t* out = dst;
    std::uint8_t* const outEnd = dst + dstCount;
    Stop stop;

    for (;;) {
        // Literals come in runs; decode them without leaving the loop.
        if (!bits.has(9)) {
            stop = Stop::Truncated;
            break;
        }
        if (bits.peek(1) == 0) {
            if (out == outEnd) {
                stop = Stop::OutputFull;
                break;
            }
            // Two literals in a row start a run worth decoding eight at a time.
            if (bits.has(18) && (bits.peek(10) & 1) == 0) {
                const std::size_t n = decodeLiteralRuns(bits, out, std::size_t(outEnd - out));
                if (n) {
                    out += n;
                    continue;
                }
            }
            *out++ = std::uint8_t(bits.take(9));
            continue;
        }
        std::size_t offset;
        if (bits.peek(2) == 3) {
            offset = bits.take(9) & 0x7F;
            if (offset == 0) {
                stop = Stop::EndMarker;
                break;
            }
        } else {
            if (!bits.has(13)) {
                stop = Stop::Truncated;
                break;
            }
            offset = bits.take(13) & 0x7FF;
            if (offset == 0) {
                stop = Stop::Damaged;
                break;
            }
        }

        std::size_t length;
        if (!bits.has(2)) {
            stop = Stop::Truncated;
            break;
        }
        std::uint32_t v = bits.take(2);
        if (v < 3) {
            length = 2 + v;
        } else {
            if (!bits.has(2)) {
                stop = Stop::Truncated;
                break;
            }
            v = bits.take(2);
            if (v < 3) {
                length = 5 + v;
            } else {
                // Long runs of full groups are taken many at a time. A
                // hostile run cannot grow the length past what the output
                // could take anyway.
                const std::size_t room = std::size_t(outEnd - out);
                const std::size_t groups = bits.takeFullGroups();
                length = groups > room / 15 + 1 ? room + 1 : 8 + 15 * groups;
                if (!bits.has(4)) {
                    stop = Stop::Truncated;
                    break;
                }
                length += bits.take(4);
            }
        }

        const std::size_t produced = std::size_t(out - outBegin);
        if (offset > produced + m_historyLength) {
            stop = Stop::Damaged;
            break;
        }
        if (length > std::size_t(outEnd - out)) {
            stop = Stop::OutputFull;
            break;
        }
        if (offset <= produced) {
            copyMatch(out, offset, length, std::size_t(outEnd - out));
        } else {
            // The copy starts in the history of earlier blocks; what it
            // takes from there is never more than the distance back to it.
            const std::size_t back = offset - produced;
            const std::size_t fromHistory = std::min(length, back);
            std::memcpy(out, m_history.data() + m_historyLength - back, fromHistory);
            if (length > fromHistory)
                copyMatch(out + fromHistory, offset, length - fromHistory,
                          std::size_t(outEnd - out) - fromHistory);
        }
        out += length;
    }

    const std::size_t produced = std::size_t(out - outBegin);
    remember(outBegin, produced);

    std::size_t used = bits.bytesUsed();
    if (stop == Stop::Truncated)
        used = srcCount;
    src += used;
    srcCount -= used;
    dst += produced;
    dstCount -= produced;

    unsigned status = 0;
    if (srcCount == 0)
        status |= kSourceConsumed;
    switch (stop) {
    case Stop::EndMarker:
        status |= kEndMarker;
        break;
    case Stop::OutputFull:
        status |= kOutputFull;
        break;
    case Stop::Damaged:
        status |= kDamaged;
        break;
    case Stop::Truncated:
        break;
    }
    return status;
}

} // namespace obrix::lzs
