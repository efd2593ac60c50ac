// Compresses a chunk built from the input and decodes it into a buffer of
// exactly its size, as the image writer and reader do; anything but the same
// bytes back is a fault. The input is a recipe, so that short inputs make
// the chunks a disk holds (text, incompressible bytes, long runs, repeats
// of a short period, in pieces of any size up to 64 KiB) and not only short
// random strings: each step is an operation byte, two length bytes and, for
// some operations, a byte of content.

#include "image/Lzs.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kChunk = 65536;

// A fixed pseudo-random stream: incompressible bytes that need no input.
std::uint8_t noiseByte(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return std::uint8_t(state >> 24);
}

std::vector<std::uint8_t> chunkOf(const std::uint8_t* data, std::size_t size) {
    static constexpr char kText[] = "the master sends every block of the image once\n";
    std::vector<std::uint8_t> chunk;
    chunk.reserve(kChunk);
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i + 3 <= size && chunk.size() < kChunk; i += 3) {
        const std::uint8_t op = data[i];
        std::size_t length = std::size_t(data[i + 1]) | std::size_t(data[i + 2]) << 8;
        length = std::min(length, kChunk - chunk.size());
        const std::uint8_t value = i + 3 < size ? data[i + 3] : 0;
        switch (op % 5) {
        case 0: // a run of one byte
            chunk.insert(chunk.end(), length, value);
            break;
        case 1: // incompressible bytes
            for (std::size_t k = 0; k < length; ++k)
                chunk.push_back(noiseByte(noise));
            break;
        case 2: // text
            for (std::size_t k = 0; k < length; ++k)
                chunk.push_back(std::uint8_t(kText[k % (sizeof kText - 1)]));
            break;
        case 3: { // a repeat of the last `period` bytes
            const std::size_t period = std::size_t(value) % 32 + 1;
            if (chunk.size() < period)
                break;
            for (std::size_t k = 0; k < length; ++k)
                chunk.push_back(chunk[chunk.size() - period]);
            break;
        }
        default: // literal bytes of the input
            chunk.insert(chunk.end(), data + i + 3, data + std::min(size, i + 3 + (length % 64)));
            break;
        }
    }
    return chunk;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> chunk = chunkOf(data, size);

    static obrix::lzs::Compressor c;
    c.reset();
    std::vector<std::uint8_t> packed(obrix::lzs::compressBound(chunk.size()));
    const std::uint8_t* src = chunk.data();
    std::size_t srcCount = chunk.size();
    std::uint8_t* dst = packed.data();
    std::size_t dstCount = packed.size();
    const unsigned rc = c.compress(src, srcCount, dst, dstCount, obrix::lzs::kFlagFlush);
    if (rc != (obrix::lzs::kSourceConsumed | obrix::lzs::kFlushed))
        std::abort();
    packed.resize(packed.size() - dstCount);

    // Exactly the chunk's size on the heap, so that an overrun is caught.
    std::vector<std::uint8_t> back(chunk.size());
    obrix::lzs::Decompressor d;
    const std::uint8_t* psrc = packed.data();
    std::size_t pcount = packed.size();
    std::uint8_t* out = back.data();
    std::size_t outCount = back.size();
    const unsigned status = d.decompress(psrc, pcount, out, outCount);
    if (!(status & obrix::lzs::kEndMarker) || (status & obrix::lzs::kDamaged) || outCount != 0 ||
        (!chunk.empty() && std::memcmp(back.data(), chunk.data(), chunk.size()) != 0))
        std::abort();
    return 0;
}
