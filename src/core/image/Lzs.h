#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace obrix::lzs {

// LZS (ANSI X3.241-1994) block codec. A block is a run of literal and match
// tokens closed by an end marker and padded to a whole byte. Both sides keep
// a 2,048-byte history that carries from one block to the next until it is
// reset, so a block may copy from the tail of the blocks before it.

constexpr std::size_t kMaxOffset = 2047;

// Status bits returned by compress and decompress.
constexpr unsigned kSourceConsumed = 0x1; // every source byte was used
constexpr unsigned kFlushed = 0x4;        // compress: end marker written
constexpr unsigned kEndMarker = 0x4;      // decompress: end marker reached
constexpr unsigned kOutputFull = 0x8;     // destination too small
constexpr unsigned kDamaged = 0x10;       // decompress: invalid token

// compress flags
constexpr unsigned kFlagFlush = 0x1; // close the block with an end marker

// Largest compressed size of n source bytes in one flushed block: nine bits a
// literal, nine for the end marker, padding.
constexpr std::size_t compressBound(std::size_t n) {
    return (9 * n + 9 + 7) / 8;
}

class Compressor {
public:
    Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // Forgets the history: the next block refers to nothing before it.
    void reset();

    // Compresses srcCount bytes at src into dst. The pointers move on and the
    // counts go down by what was consumed and produced. Without kFlagFlush
    // the bits of an unfinished byte stay pending for the next call. When the
    // destination runs out the result lacks kSourceConsumed and kFlushed, and
    // the history is left undefined until reset.
    unsigned compress(const std::uint8_t*& src, std::size_t& srcCount, std::uint8_t*& dst,
                      std::size_t& dstCount, unsigned flags);

private:
    static constexpr std::size_t kHashSize = 1u << 16; // one slot per byte pair
    static constexpr std::size_t kChainSize = 2048;

    std::vector<std::uint32_t> m_head;
    std::vector<std::uint32_t> m_prev;
    std::vector<std::uint8_t> m_work; // history, then the source of this call
    std::uint32_t m_pos = 0;          // stream position (wraps; checked by distance)
    std::uint64_t m_total = 0;        // bytes since reset
    std::uint64_t m_bits = 0;         // pending bits (low end)
    unsigned m_bitCount = 0;
};

class Decompressor {
public:
    Decompressor();
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    void reset();

    // Decodes one block from src into dst, stopping at the end marker; the
    // rest of the byte that holds the marker is skipped. Never writes past
    // dstCount bytes, whatever the input. The result has kEndMarker when the
    // marker was reached and kSourceConsumed when no source byte is left.
    unsigned decompress(const std::uint8_t*& src, std::size_t& srcCount, std::uint8_t*& dst,
                        std::size_t& dstCount);

    // A block that was kept as it is, because compressing it did not make
    // it smaller, still joins the history, as it did on the compressing side
    // (where it went through compress and its output was thrown away).
    void passStored(const std::uint8_t* data, std::size_t n) { remember(data, n); }

private:
    void remember(const std::uint8_t* data, std::size_t n);

    std::array<std::uint8_t, kMaxOffset> m_history{}; // oldest first
    std::size_t m_historyLength = 0;
};

} // namespace obrix::lzs
