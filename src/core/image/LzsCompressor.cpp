#include "image/Lzs.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace obrix::lzs {

namespace {

// How many candidates of one byte pair are tried, and a length good enough
// to stop looking. Deeper search buys little with a 2 KB window.
constexpr unsigned kMaxChain = 4;
constexpr std::size_t kGoodLength = 24;
// Matches up to this length have every position inside them indexed; longer
// ones only their last kInsertTail positions.
constexpr std::size_t kInsertAll = 16;
constexpr std::size_t kInsertTail = 4;

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline std::uint32_t pairAt(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8);
}

// Length of the common prefix of a and b, at most limit bytes.
inline std::size_t commonLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
    std::size_t n = 0;
    while (n + 8 <= limit) {
        const std::uint64_t x = load64(a + n) ^ load64(b + n);
        if (x != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return n + (std::size_t(__builtin_ctzll(x)) >> 3);
            else
                return n + (std::size_t(__builtin_clzll(x)) >> 3);
        }
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

// Packs bits most significant first into the destination, 32 at a time.
class BitSink {
public:
    BitSink(std::uint8_t* out, std::size_t capacity, std::uint64_t bits, unsigned count)
        : m_out(out), m_end(out + capacity), m_bits(bits), m_count(count) {}

    // n is at most 32.
    void put(std::uint32_t value, unsigned n) {
        m_bits = (m_bits << n) | value;
        m_count += n;
        if (m_count >= 32) {
            m_count -= 32;
            const std::uint32_t word = std::uint32_t(m_bits >> m_count);
            if (m_end - m_out < 4) {
                m_full = true;
                return;
            }
            m_out[0] = std::uint8_t(word >> 24);
            m_out[1] = std::uint8_t(word >> 16);
            m_out[2] = std::uint8_t(word >> 8);
            m_out[3] = std::uint8_t(word);
            m_out += 4;
        }
    }

    // Writes the whole bytes of what is pending; with pad, the last partial
    // byte too, filled with zero bits.
    void drain(bool pad) {
        if (pad && (m_count & 7) != 0) {
            const unsigned fill = 8 - (m_count & 7);
            m_bits <<= fill;
            m_count += fill;
        }
        while (m_count >= 8) {
            if (m_out == m_end) {
                m_full = true;
                return;
            }
            m_count -= 8;
            *m_out++ = std::uint8_t(m_bits >> m_count);
        }
    }

    bool full() const { return m_full; }
    std::uint8_t* position() const { return m_out; }
    std::uint64_t bits() const { return m_bits & ((std::uint64_t(1) << m_count) - 1); }
    unsigned count() const { return m_count; }

private:
    std::uint8_t* m_out;
    std::uint8_t* m_end;
    std::uint64_t m_bits;
    unsigned m_count;
    bool m_full = false;
};

void putMatch(BitSink& sink, std::size_t offset, std::size_t length) {
    // Token bit, offset form bit and offset, then the length code.
    std::uint32_t head;
    unsigned headBits;
    if (offset < 128) {
        head = 0x180u | std::uint32_t(offset);
        headBits = 9;
    } else {
        head = 0x1000u | std::uint32_t(offset);
        headBits = 13;
    }
    if (length <= 4) {
        sink.put((head << 2) | std::uint32_t(length - 2), headBits + 2);
        return;
    }
    if (length <= 7) {
        sink.put((head << 4) | (0xCu + std::uint32_t(length - 5)), headBits + 4);
        return;
    }
    sink.put((head << 4) | 0xFu, headBits + 4);
    std::size_t r = length - 8;
    while (r >= 15 * 7) { // seven full groups at a time
        sink.put(0x0FFFFFFFu, 28);
        r -= 15 * 7;
    }
    while (r >= 15) {
        sink.put(0xFu, 4);
        r -= 15;
    }
    sink.put(std::uint32_t(r), 4);
}

} // namespace

Compressor::Compressor() : m_head(kHashSize), m_prev(kChainSize) {
    reset();
}

void Compressor::reset() {
    std::fill(m_head.begin(), m_head.end(), 0u);
    std::fill(m_prev.begin(), m_prev.end(), 0u);
    m_work.clear();
    m_pos = 0;
    m_total = 0;
    m_bits = 0;
    m_bitCount = 0;
}

unsigned Compressor::compress(const std::uint8_t*& src, std::size_t& srcCount, std::uint8_t*& dst,
                              std::size_t& dstCount, unsigned flags) {
    // Matches may reach into earlier calls, so the source is appended to the
    // kept history and searched there.
    const std::size_t histLen = m_work.size();
    m_work.resize(histLen + srcCount + 8); // slack for 8-byte compares
    if (srcCount > 0)
        std::memcpy(m_work.data() + histLen, src, srcCount);
    std::uint8_t* const work = m_work.data();
    const std::size_t end = histLen + srcCount;

    BitSink sink(dst, dstCount, m_bits, m_bitCount);
    std::uint32_t* const head = m_head.data();
    std::uint32_t* const prev = m_prev.data();

    std::size_t i = histLen;
    std::uint32_t pos = m_pos;
    std::uint64_t total = m_total;
    while (i < end && !sink.full()) {
        std::size_t bestLen = 0;
        std::size_t bestDist = 0;
        if (i + 1 < end) {
            const std::uint32_t key = pairAt(work + i);
            std::uint32_t cand = head[key];
            head[key] = pos;
            prev[pos & (kChainSize - 1)] = cand;
            const std::size_t reach = std::size_t(std::min<std::uint64_t>(total, kMaxOffset));
            const std::size_t limit = end - i;
            std::size_t lastDist = 0;
            for (unsigned depth = 0; depth < kMaxChain; ++depth) {
                const std::size_t dist = std::uint32_t(pos - cand);
                if (dist <= lastDist || dist > reach)
                    break;
                const std::uint8_t* from = work + i - dist;
                // A candidate can only beat the best so far if it agrees one
                // byte further; that one test rules most of them out.
                if (from[bestLen] == work[i + bestLen] && from[0] == work[i] &&
                    from[1] == work[i + 1]) {
                    const std::size_t len = commonLength(work + i, from, limit);
                    if (len > bestLen) {
                        bestLen = len;
                        bestDist = dist;
                        if (len >= kGoodLength || len == limit)
                            break;
                    }
                }
                lastDist = dist;
                cand = prev[cand & (kChainSize - 1)];
            }
        }
        // A pair far back saves three bits over two literals, too little for
        // what it costs to break up a run of literals.
        if (bestLen >= 3 || (bestLen == 2 && bestDist < 128)) {
            putMatch(sink, bestDist, bestLen);
            // The positions inside a short match become candidates too; of
            // a long one only the last few, which is nearly as good and
            // much faster on repetitive data.
            const std::size_t stop = std::min(i + bestLen, end - 1);
            const std::size_t first =
                bestLen <= kInsertAll ? i + 1 : std::max(i + 1, stop - kInsertTail);
            for (std::size_t j = first; j < stop; ++j) {
                const std::uint32_t p = pos + std::uint32_t(j - i);
                const std::uint32_t key = pairAt(work + j);
                prev[p & (kChainSize - 1)] = head[key];
                head[key] = p;
            }
            i += bestLen;
            pos += std::uint32_t(bestLen);
            total += bestLen;
        } else {
            sink.put(work[i], 9);
            ++i;
            ++pos;
            ++total;
        }
    }

    unsigned status = 0;
    const bool consumed = (i == end) && !sink.full();
    if (consumed) {
        status |= kSourceConsumed;
        if (flags & kFlagFlush) {
            sink.put(0x180u, 9);
            sink.drain(true);
            if (!sink.full())
                status |= kFlushed;
        } else {
            sink.drain(false);
        }
        if (sink.full())
            status &= ~kSourceConsumed;
    }
    if (sink.full())
        status = kOutputFull;

    const std::size_t used = i - histLen;
    src += used;
    srcCount -= used;
    const std::size_t produced = std::size_t(sink.position() - dst);
    dst += produced;
    dstCount -= produced;
    m_bits = sink.bits();
    m_bitCount = sink.count();
    m_pos = pos;
    m_total = total;

    // Keep the last bytes as history for the next call.
    const std::size_t keep = std::min<std::size_t>(i, kMaxOffset);
    std::memmove(work, work + i - keep, keep);
    m_work.resize(keep);
    return status;
}

} // namespace obrix::lzs
