// Decodes arbitrary bytes as LZS blocks: the decoder must never write past
// its 32,768-byte output buffer, whatever the input. The first byte splits
// the input into two blocks so that the history between blocks is exercised;
// whatever decodes must compress and decode back to the same bytes.

#include "image/Lzs.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t kOut = 32768;

void roundTrip(const std::uint8_t* data, std::size_t n) {
    static obrix::lzs::Compressor c;
    static obrix::lzs::Decompressor d;
    c.reset();
    d.reset();
    std::vector<std::uint8_t> packed(obrix::lzs::compressBound(n));
    const std::uint8_t* src = data;
    std::size_t srcCount = n;
    std::uint8_t* dst = packed.data();
    std::size_t dstCount = packed.size();
    if (c.compress(src, srcCount, dst, dstCount, obrix::lzs::kFlagFlush) != 5)
        std::abort();
    std::vector<std::uint8_t> back(n + 1);
    const std::uint8_t* psrc = packed.data();
    std::size_t pcount = packed.size() - dstCount;
    std::uint8_t* out = back.data();
    std::size_t outCount = back.size();
    if (d.decompress(psrc, pcount, out, outCount) != 5 || back.size() - outCount != n ||
        std::memcmp(back.data(), data, n) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t split = std::min<std::size_t>(data[0] * (size / 256 + 1), size - 1);
    const std::uint8_t* blocks[2] = {data + 1, data + 1 + split};
    const std::size_t lengths[2] = {split, size - 1 - split};

    static obrix::lzs::Decompressor d;
    d.reset();
    // Exactly the output buffer's size on the heap, so that any overrun is
    // caught by the address sanitizer.
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[kOut]);
    for (int b = 0; b < 2; ++b) {
        const std::uint8_t* src = blocks[b];
        std::size_t srcCount = lengths[b];
        std::uint8_t* dst = out.get();
        std::size_t dstCount = kOut;
        d.decompress(src, srcCount, dst, dstCount);
        if (dstCount > kOut || src < blocks[b] || src > blocks[b] + lengths[b])
            std::abort();
        if (b == 0)
            roundTrip(out.get(), kOut - dstCount);
    }
    roundTrip(data, size);
    return 0;
}
