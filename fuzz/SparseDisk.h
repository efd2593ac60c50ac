#pragma once

// The disk (or partition) that the file-system fuzz targets read: a size and
// the 512-byte blocks that are not zero, so that a seed holds only the
// blocks a reader looks at, however large the file system it was cut from.
//
//   le32 size in blocks, le32 a second figure the target uses as it likes
//   then records of le32 block number and 512 bytes, the last one possibly short
//
// Blocks named twice keep the last copy; blocks beyond the size are dropped.
// fuzz/corpus/make-disk-seeds.sh writes seeds in this form.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace obrix::fuzz {

class SparseDisk {
public:
    SparseDisk(const std::uint8_t* data, std::size_t size, std::uint64_t maxBlocks) {
        if (size < 8)
            return;
        m_blocks = std::min<std::uint64_t>(field(data), maxBlocks);
        m_extra = field(data + 4);
        for (std::size_t at = 8; at + 4 < size; at += 4 + 512) {
            const std::uint64_t block = field(data + at);
            const std::size_t n = std::min<std::size_t>(512, size - at - 4);
            if (block >= m_blocks)
                continue;
            std::vector<std::uint8_t>& b = m_data[block];
            b.assign(512, 0);
            std::memcpy(b.data(), data + at + 4, n);
        }
    }

    std::uint64_t blocks() const { return m_blocks; }
    std::uint64_t bytes() const { return m_blocks * 512; }
    std::uint32_t extra() const { return m_extra; }

    // Bytes from `offset`; false beyond the end, as a disk read would fail.
    bool read(std::uint8_t* out, std::size_t n, std::uint64_t offset) const {
        if (offset > bytes() || n > bytes() - offset)
            return false;
        std::memset(out, 0, n);
        auto it = m_data.lower_bound(offset / 512);
        for (; it != m_data.end() && it->first * 512 < offset + n; ++it) {
            const std::uint64_t from = std::max(offset, it->first * 512);
            const std::uint64_t to = std::min(offset + n, it->first * 512 + 512);
            std::memcpy(out + (from - offset), it->second.data() + (from - it->first * 512),
                        std::size_t(to - from));
        }
        return true;
    }

    // The disk as a file: one memory file, made once and refilled for every
    // input, named by a path that the readers open like a disk-image file.
    // Its unwritten blocks are holes and cost no memory.
    std::string asFile() const {
        static const int fd = memfd_create("fuzz-disk", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, 0) != 0 || ftruncate(fd, off_t(bytes())) != 0)
            std::abort();
        for (const auto& [block, b] : m_data)
            if (pwrite(fd, b.data(), 512, off_t(block * 512)) != 512)
                std::abort();
        return "/proc/self/fd/" + std::to_string(fd);
    }

private:
    static std::uint32_t field(const std::uint8_t* p) {
        return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
               (std::uint32_t(p[3]) << 24);
    }

    std::uint64_t m_blocks = 0;
    std::uint32_t m_extra = 0;
    std::map<std::uint64_t, std::vector<std::uint8_t>> m_data;
};

} // namespace obrix::fuzz
