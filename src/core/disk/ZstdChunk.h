#pragma once

#include <cstddef>
#include <cstdint>

namespace obrix::disk::zstdchunk {

// One chunk of the image's data part as a single zstd frame that declares
// its decoded size and needs no other chunk: chunks are compressed and
// decoded on several cores at once. Each thread keeps its own contexts.

constexpr int kMinLevel = 1;
constexpr int kMaxLevel = 19;
constexpr int kDefaultLevel = 1;

// The largest frame that `n` bytes can compress to.
std::size_t compressBound(std::size_t n);

// Compresses `n` bytes into `dst` (room for compressBound(n) bytes) at
// `level`; the frame's length, or 0 when zstd failed.
std::size_t compress(const std::uint8_t* src, std::size_t n, int level, std::uint8_t* dst,
                     std::size_t capacity);

// Decodes the frame `src` of `n` bytes into exactly `bytes` bytes at `dst`:
// false unless the bytes are one whole frame that declares `bytes` as its
// size and decodes to exactly that, with nothing behind it.
bool decode(const std::uint8_t* src, std::size_t n, std::uint8_t* dst, std::size_t bytes);

} // namespace obrix::disk::zstdchunk
