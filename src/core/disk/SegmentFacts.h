#pragma once

#include "disk/ExtVolume.h"
#include "disk/FatVolume.h"
#include "disk/NtfsVolume.h"

#include <array>
#include <cstdint>
#include <optional>

namespace obrix::disk {

// What capture learnt of a partition's file system, kept in the segment
// record's first engine-data field so that a restore can plan every size
// before it writes anything (docs/image-format.md).
struct SegmentFacts {
    static constexpr std::uint8_t kNone = 0;
    static constexpr std::uint8_t kFat = 1;
    static constexpr std::uint8_t kNtfs = 2;
    static constexpr std::uint8_t kExt = 3;
    static constexpr std::uint8_t kSwap = 4;

    std::uint8_t kind = kNone;
    FatLayout fat;
    std::uint32_t fatHighestUsed = 0;
    std::uint32_t fatUsedClusters = 0;
    NtfsLayout ntfs;
    std::uint64_t ntfsUsedClusters = 0;
    ExtLayout ext;
    std::uint32_t swapPageBytes = 0;
};

// Engine value B of a FAT partition's record (its engine value A counts
// its stored blocks): what capture found of its boot loader.
// Its boot sector is syslinux's (its name "SYSLINUX"): ldlinux.sys records
// the sectors it is loaded from, which a FAT whose data area moves breaks.
constexpr std::uint32_t kLoaderSyslinux = 1;

std::array<std::uint8_t, 32> encodeFacts(const SegmentFacts& facts);
// nullopt when the field holds facts that cannot be right.
std::optional<SegmentFacts> decodeFacts(const std::array<std::uint8_t, 32>& data,
                                        std::uint32_t segmentBlocks);

} // namespace obrix::disk
