#pragma once

#include "disk/ImageStream.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace obrix::disk {

// An ext2/3/4 file system, read through e2fsprogs' own library: which
// blocks its block bitmap marks in use, and the smallest size it can be
// shrunk to (what resize2fs -P reports).
struct ExtLayout {
    std::uint32_t blockBytes = 0;    // 1,024 to 65,536
    std::uint64_t blockCount = 0;    // of the file system
    std::uint64_t usedBlocks = 0;    // marked in the block bitmap
    std::uint64_t minimumBlocks = 0; // resize2fs -P; 0 when unknown

    std::uint32_t sectorsPerBlock() const { return blockBytes / 512; }
};

struct ExtUsage {
    ExtLayout layout;
    std::vector<Extent> extents; // in 512-byte blocks from the partition's start
    std::array<std::int32_t, 8> clusterCounts{};
};

// Reads the file system of `partitionBlocks` blocks at `offsetBytes` in
// the disk `path` (whose open descriptor is `fd`). Refused, with the reason,
// when the library cannot open it, it is marked with errors or not cleanly
// unmounted, its journal needs recovery, or it is larger than its partition.
std::optional<ExtUsage> readExtUsage(const std::string& path, int fd, std::uint64_t offsetBytes,
                                     std::uint64_t partitionBlocks, std::string* why);

} // namespace obrix::disk
