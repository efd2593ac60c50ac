#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace obrix {

// Where a restored file system lies: a partition's block device or image
// file (offset 0, size 0), or a region of a whole-disk device or disk-image
// file.
struct PartitionLocation {
    std::filesystem::path path;
    std::uint64_t offset = 0; // bytes from the start of `path`
    std::uint64_t size = 0;   // bytes; 0: to the end of `path`

    std::string describe() const;
};

} // namespace obrix
