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

    // Makes at least 56 bits available, or all that are left.
    void refill() {
        if (m_end - m_in >= 8) {
            m_bits |= load64be(m_in) >> m_count;
            m_in += (63 - m_count) >> 3;
            m_count |= 56;
            return;
        }
        while (m_count <= 56 && m_in < m_end) {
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

} // namespace

Decompressor::Decompressor() { reset(); }

void Decompressor::reset() {
    m_history.fill(0);
    m_historyLength = 0;
}

void Decompressor::remember(const std::uint8_t* data, std::size_t n) {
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
                length = 8;
                const std::size_t room = std::size_t(outEnd - out);
                bool truncated = false;
                for (;;) {
                    if (!bits.has(4)) {
                        truncated = true;
                        break;
                    }
                    const std::uint32_t g = bits.take(4);
                    length += g;
                    if (g != 15)
                        break;
                    // A hostile run of groups cannot grow the length past
                    // what the output could take anyway.
                    if (length > room)
                        length = room + 1;
                }
                if (truncated) {
                    stop = Stop::Truncated;
                    break;
                }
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
            const std::uint8_t* from = out - offset;
            if (offset == 1) {
                std::memset(out, *from, length);
            } else if (offset >= 8 && std::size_t(outEnd - out) >= length + 8) {
                // Chunks of 8 never overlap their source at this distance.
                for (std::size_t k = 0; k < length; k += 8)
                    std::memcpy(out + k, from + k, 8);
            } else {
                for (std::size_t k = 0; k < length; ++k)
                    out[k] = from[k];
            }
            out += length;
        } else {
            // The copy starts in the history of earlier blocks.
            std::size_t h = m_historyLength - (offset - produced);
            std::size_t k = 0;
            for (; k < length && h < m_historyLength; ++k)
                out[k] = m_history[h++];
            for (; k < length; ++k)
                out[k] = outBegin[produced + k - offset];
            out += length;
        }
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
