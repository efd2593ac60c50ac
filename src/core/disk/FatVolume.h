#pragma once

#include "disk/ImageStream.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace obrix::disk {

// The layout of a FAT12, FAT16 or FAT32 file system, from its boot sector.
// Sector counts are in 512-byte blocks; other sector sizes are refused.
struct FatLayout {
    int fatBits = 0; // 12, 16 or 32
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t reservedSectors = 0;
    std::uint32_t numFats = 0;
    std::uint32_t rootEntries = 0;
    std::uint32_t rootDirSectors = 0;
    std::uint32_t fatSectors = 0;
    std::uint32_t totalSectors = 0;
    std::uint32_t clusterCount = 0;
    std::uint32_t fsInfoSector = 0;     // FAT32, 0 for none
    std::uint32_t backupBootSector = 0; // FAT32, 0 for none

    std::uint32_t fatStart() const { return reservedSectors; }
    std::uint32_t rootStart() const { return reservedSectors + numFats * fatSectors; }
    std::uint32_t dataStart() const { return rootStart() + rootDirSectors; }
    std::uint32_t fatBytes() const { return fatSectors * 512; }
};

// Reads the boot sector of a file system in a partition of `partitionBlocks`;
// nullopt with a reason when it is not a FAT file system this program can
// take apart (it is then captured whole).
std::optional<FatLayout> parseFatBootSector(const std::uint8_t* sector,
                                            std::uint64_t partitionBlocks, std::string* why);

std::uint32_t fatEntry(const std::vector<std::uint8_t>& fat, int bits, std::uint32_t n);
void setFatEntry(std::vector<std::uint8_t>& fat, int bits, std::uint32_t n, std::uint32_t value);
bool isBadCluster(int bits, std::uint32_t value);

// What a FAT says about the file system's use of its partition.
struct FatUsage {
    std::vector<Extent> extents; // system area and used clusters, in blocks
    std::uint32_t usedClusters = 0;
    std::uint32_t highestUsed = 0; // highest cluster number in use, 0 for none
    // Clusters the contents need at 1, 2, 4 ... 128 blocks a cluster, for the
    // segment record; see docs/image-format.md.
    std::array<std::int32_t, 8> clusterCounts{};
};

// `fat` is the first FAT copy (fatBytes() bytes).
FatUsage analyseFat(const FatLayout& layout, const std::vector<std::uint8_t>& fat,
                    std::uint32_t partitionBlocks);

// Smallest cluster count the type allows, and the largest.
std::uint32_t fatMinClusters(int bits);
std::uint32_t fatMaxClusters(int bits);

// The file system made to fill `partitionBlocks`, keeping its type, cluster
// size, reserved area and every cluster number: a FAT sized for the new
// cluster count and the data region moved behind it. Where the type allows
// fewer clusters than the partition holds, the file system stops short of
// the partition's end. nullopt with a reason when the clusters in use would
// not fit or the type's minimum is not reached.
std::optional<FatLayout> resizedFatLayout(const FatLayout& old, std::uint32_t partitionBlocks,
                                          std::uint32_t highestUsed, std::string* why);

// Smallest partition for which resizedFatLayout succeeds.
std::uint32_t smallestFatPartition(const FatLayout& old, std::uint32_t highestUsed);

// Writes the size fields of `layout` and the place-dependent fields into a
// boot sector (and the backup boot sector, which has the same fields).
void patchFatBootSector(std::uint8_t* sector, const FatLayout& layout, std::uint32_t hiddenSectors,
                        unsigned heads, unsigned sectorsPerTrack);
// Free-cluster count and next-free hint of a FAT32 FSInfo sector; false when
// the sector does not carry the FSInfo signatures.
bool patchFsInfo(std::uint8_t* sector, std::uint32_t freeClusters);

// A FAT copy for the new layout: every entry of the old FAT that the new
// cluster count keeps.
std::vector<std::uint8_t> resizedFat(const std::vector<std::uint8_t>& oldFat,
                                     const FatLayout& oldLayout, const FatLayout& newLayout,
                                     std::uint32_t* freeClusters);

} // namespace obrix::disk
