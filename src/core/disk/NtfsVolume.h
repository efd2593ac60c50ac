#pragma once

#include "disk/DiskFile.h"
#include "disk/ImageStream.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrix::disk {

// An NTFS file system's boot-sector geometry.
struct NtfsLayout {
    std::uint32_t bytesPerSector = 0;
    std::uint32_t clusterBytes = 0;
    std::uint64_t totalSectors = 0; // of the volume, in its own sectors
    std::uint64_t clusterCount = 0;
    std::uint64_t mftCluster = 0;
    std::uint32_t mftRecordBytes = 0;

    std::uint32_t clusterBlocks() const { return clusterBytes / 512; }
};

std::optional<NtfsLayout> parseNtfsBootSector(const std::uint8_t* sector,
                                              std::uint64_t partitionBlocks, std::string* why);

struct NtfsUsage {
    std::vector<Extent> extents; // used clusters and the blocks behind the last cluster
    std::uint64_t usedClusters = 0;
    std::array<std::int32_t, 8> clusterCounts{};
    bool dirty = false; // marked for a check: its bitmap is not to be trusted
};

// A reason that begins with this is a volume that contradicts itself,
// which capture refuses rather than stores whole.
inline constexpr std::string_view kNtfsInconsistent = "inconsistent: ";

// Reads the volume's allocation bitmap ($Bitmap, MFT record 6) and its
// dirty flag ($Volume, record 3) from the partition at `offset` bytes of
// the disk, and checks that the bitmap marks the clusters of $MFT and
// $Bitmap. nullopt with a reason when the structures are not as NTFS
// defines them (the partition is then captured whole) or contradict
// themselves (kNtfsInconsistent).

std::optional<NtfsUsage> readNtfsUsage(const DiskFile& disk, std::uint64_t offset,
                                       std::uint64_t partitionBlocks, const NtfsLayout& layout,
                                       std::string* why);

// The boot sector's hidden-sector field (the partition's first block) and
// geometry; true when the sector is an NTFS boot sector.
bool patchNtfsBootSector(std::uint8_t* sector, std::uint32_t hiddenSectors, unsigned heads,
                         unsigned sectorsPerTrack);

} // namespace obrix::disk
