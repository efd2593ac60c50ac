/*
 * Takes a FAT file system apart and refits it to a partition of another size without renumbering
 * clusters. parseFatBootSector() checks the boot sector and yields the layout on which the other
 * steps rely; analyseFat() then reads the FAT for the used extents and the highest cluster in use.
 * That number decides in resizedFatLayout() whether a new size is possible. The new layout finally
 * drives the rebuilt FAT and the patched boot sector, and the free count from resizedFat() is what
 * patchFsInfo() takes.
 */
#include "disk/FatVolume.h"

#include "disk/ExtentList.h"
#include "disk/LittleEndian.h"

#include <algorithm>
#include <cstring>

namespace obrix::disk {

namespace {

void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

bool refuse(std::string* why, const char* text) {
    if (why)
        *why = text;
    return false;
}

// Sectors one FAT copy needs for `clusters` clusters.
std::uint32_t fatSectorsFor(int bits, std::uint32_t clusters) {
    // The 2 stands for the reserved entries 0 and 1, and the added byte covers a FAT12 entry that
    // ends in half a byte. The result can be one sector more than needed: 254 FAT16 clusters fill
    // 512 bytes exactly, yet give 2 sectors.
    const std::uint64_t bytes = (std::uint64_t(clusters) + 2) * std::uint64_t(bits) / 8 + 1;
    return std::uint32_t((bytes + 511) / 512);
}

} // namespace

std::optional<FatLayout> parseFatBootSector(const std::uint8_t* bs, std::uint64_t partitionBlocks,
                                            std::string* why) {
    FatLayout l;
    if (bs[510] != 0x55 || bs[511] != 0xAA) {
        refuse(why, "no boot sector signature");
        return std::nullopt;
    }
    const std::uint32_t bytesPerSector = le16(bs + 11);
    l.sectorsPerCluster = bs[13];
    l.reservedSectors = le16(bs + 14);
    l.numFats = bs[16];
    l.rootEntries = le16(bs + 17);
    const std::uint32_t total16 = le16(bs + 19);
    const std::uint32_t fat16 = le16(bs + 22);
    const std::uint32_t total32 = le32(bs + 32);
    const std::uint32_t fat32 = le32(bs + 36);
    if (bytesPerSector != 512) {
        refuse(why, "sector size other than 512 bytes");
        return std::nullopt;
    }
    const std::uint32_t spc = l.sectorsPerCluster;
    // A power of two shares no bit with the number below it, so spc & (spc - 1) is 0 only for
    // valid cluster sizes. This also rules out a division by zero further down.
    if (spc == 0 || (spc & (spc - 1)) != 0 || spc > 128 || l.reservedSectors == 0 ||
        l.numFats == 0 || l.numFats > 4) {
        refuse(why, "invalid boot sector fields");
        return std::nullopt;
    }
    l.totalSectors = total16 ? total16 : total32;
    l.fatSectors = fat16 ? fat16 : fat32;
    l.rootDirSectors = (l.rootEntries * 32 + 511) / 512;
    if (l.totalSectors == 0 || l.fatSectors == 0 || l.totalSectors > partitionBlocks) {
        refuse(why, "file system size does not fit its partition");
        return std::nullopt;
    }
    // Summed in 64 bits, since a large FAT size times the number of copies could wrap in 32 and
    // pass the check below.
    const std::uint64_t data = std::uint64_t(l.reservedSectors) +
                               std::uint64_t(l.numFats) * l.fatSectors + l.rootDirSectors;
    if (data >= l.totalSectors) {
        refuse(why, "no data region");
        return std::nullopt;
    }
    l.clusterCount = std::uint32_t((l.totalSectors - data) / spc);
    // A zero 16-bit FAT size marks FAT32; the cluster count only separates FAT12 from FAT16.
    if (fat16 == 0) {
        l.fatBits = 32;
        l.fsInfoSector = le16(bs + 48);
        l.backupBootSector = le16(bs + 50);
        // A sector number outside the reserved area is treated as absent, and does not make the
        // file system unreadable.
        if (l.fsInfoSector >= l.reservedSectors)
            l.fsInfoSector = 0;
        if (l.backupBootSector >= l.reservedSectors)
            l.backupBootSector = 0;
        if (l.rootEntries != 0) {
            refuse(why, "FAT32 with a fixed root directory");
            return std::nullopt;
        }
    } else {
        l.fatBits = l.clusterCount < 4085 ? 12 : 16;
        if (l.clusterCount >= 65525) {
            refuse(why, "too many clusters for FAT16");
            return std::nullopt;
        }
    }
    // The FAT must hold an entry for each cluster and the two reserved ones. Nine sectors of FAT12
    // hold 3,072 entries, enough for 3,070 clusters.
    if (std::uint64_t(l.fatSectors) * 512 * 8 / std::uint64_t(l.fatBits) <
        std::uint64_t(l.clusterCount) + 2) {
        refuse(why, "FAT too small for its clusters");
        return std::nullopt;
    }
    if (l.fatSectors > (256u << 20) / 512) {
        refuse(why, "FAT larger than 256 MiB");
        return std::nullopt;
    }
    return l;
}

std::uint32_t fatEntry(const std::vector<std::uint8_t>& fat, int bits, std::uint32_t n) {
    switch (bits) {
    case 12: {
        // Two FAT12 entries share three bytes. Entry 3 starts at byte 4 and takes its high half
        // and all of byte 5; entry 2 takes byte 3 and the low half of byte 4. An entry outside the
        // table reads as 0, which means free.
        const std::size_t o = std::size_t(n) * 3 / 2;
        if (o + 1 >= fat.size())
            return 0;
        const std::uint32_t v = fat[o] | (fat[o + 1] << 8);
        return (n & 1) ? v >> 4 : v & 0xFFF;
    }
    case 16:
        return std::size_t(n) * 2 + 1 < fat.size() ? le16(&fat[std::size_t(n) * 2]) : 0;
    default:
        return std::size_t(n) * 4 + 3 < fat.size() ? le32(&fat[std::size_t(n) * 4]) & 0x0FFFFFFF
                                                   : 0;
    }
}

void setFatEntry(std::vector<std::uint8_t>& fat, int bits, std::uint32_t n, std::uint32_t value) {
    switch (bits) {
    case 12: {
        const std::size_t o = std::size_t(n) * 3 / 2;
        if (o + 1 >= fat.size())
            return;
        // The shared byte holds half of the neighbouring entry, which has to survive the write.
        if (n & 1) {
            fat[o] = std::uint8_t((fat[o] & 0x0F) | ((value & 0x0F) << 4));
            fat[o + 1] = std::uint8_t(value >> 4);
        } else {
            fat[o] = std::uint8_t(value);
            fat[o + 1] = std::uint8_t((fat[o + 1] & 0xF0) | ((value >> 8) & 0x0F));
        }
        return;
    }
    case 16:
        if (std::size_t(n) * 2 + 1 < fat.size())
            put16(&fat[std::size_t(n) * 2], value);
        return;
    default:
        if (std::size_t(n) * 4 + 3 < fat.size()) {
            // The top four bits are reserved and kept.
            std::uint8_t* p = &fat[std::size_t(n) * 4];
            put32(p, (le32(p) & 0xF0000000) | (value & 0x0FFFFFFF));
        }
        return;
    }
}

bool isBadCluster(int bits, std::uint32_t v) {
    return v == (bits == 12 ? 0xFF7u : bits == 16 ? 0xFFF7u : 0x0FFFFFF7u);
}

FatUsage analyseFat(const FatLayout& l, const std::vector<std::uint8_t>& fat,
                    std::uint32_t partitionBlocks) {
    FatUsage u;
    const std::uint64_t limit = std::min<std::uint64_t>(partitionBlocks, l.totalSectors);
    // The reserved area, the FATs and the fixed root directory are taken whole, whatever the FAT
    // says.
    appendExtent(u.extents, 0, l.dataStart(), limit);
    for (std::uint32_t n = 2; n < l.clusterCount + 2; ++n) {
        const std::uint32_t v = fatEntry(fat, l.fatBits, n);
        // Bad clusters hold no contents, so they are left out of the extents and do not raise
        // highestUsed.
        if (v == 0 || isBadCluster(l.fatBits, v))
            continue;
        ++u.usedClusters;
        u.highestUsed = n;
        appendExtent(u.extents, l.dataStart() + std::uint64_t(n - 2) * l.sectorsPerCluster,
                     l.sectorsPerCluster, limit);
    }
    // The blocks a restore that keeps cluster numbers needs at least.
    const std::uint64_t span = smallestFatPartition(l, u.highestUsed);
    // Divides the span, rounding up, for each cluster size: 1,001 blocks need 501 clusters of 2
    // and 8 of 128.
    for (int e = 0; e < 8; ++e) {
        const std::uint64_t size = std::uint64_t(1) << e;
        u.clusterCounts[e] =
            std::int32_t(std::min<std::uint64_t>((span + size - 1) / size, INT32_MAX));
    }
    return u;
}

std::uint32_t fatMinClusters(int bits) {
    return bits == 12 ? 1 : bits == 16 ? 4085 : 65525;
}
std::uint32_t fatMaxClusters(int bits) {
    // Cluster numbers start at 2, so the highest one is the count plus 1. For FAT32 that is
    // 0x0FFFFFF4, below the bad-cluster mark.
    return bits == 12 ? 4084 : bits == 16 ? 65524 : 0x0FFFFFF5 - 2;
}

std::optional<FatLayout> resizedFatLayout(const FatLayout& old, std::uint32_t partitionBlocks,
                                          std::uint32_t highestUsed, std::string* why) {
    FatLayout l = old;
    const std::uint32_t spc = old.sectorsPerCluster;
    const std::uint64_t fixed = std::uint64_t(old.reservedSectors) + old.rootDirSectors;
    std::uint32_t fatSz = 1;
    std::uint32_t clusters = 0;
    // The FAT's size and the cluster count depend on each other, so the FAT grows from one sector
    // until it covers the clusters left. FAT16 with 33 fixed sectors, two FATs, 4 sectors a
    // cluster and 40,000 blocks first gives 9,991 clusters, which need 40 FAT sectors. The next
    // round leaves 9,971 clusters needing 39, so it stops at 40.
    for (int round = 0; round < 64; ++round) {
        const std::uint64_t system = fixed + std::uint64_t(old.numFats) * fatSz;
        if (system >= partitionBlocks) {
            refuse(why, "the partition is too small for the file system's own structures");
            return std::nullopt;
        }
        clusters = std::uint32_t(
            std::min<std::uint64_t>((partitionBlocks - system) / spc, fatMaxClusters(old.fatBits)));
        const std::uint32_t need = fatSectorsFor(old.fatBits, clusters);
        if (need <= fatSz)
            break;
        fatSz = need;
    }
    l.fatSectors = fatSz;
    l.clusterCount = clusters;
    l.totalSectors =
        std::uint32_t(fixed + std::uint64_t(old.numFats) * fatSz + std::uint64_t(clusters) * spc);
    if (clusters < fatMinClusters(old.fatBits)) {
        refuse(why, "too small for the file system's type and cluster size");
        return std::nullopt;
    }
    // Valid numbers run from 2 to clusters + 1, and clusters are never moved, so one used number
    // past that rules the size out.
    if (highestUsed >= clusters + 2) {
        refuse(why, "the files reach beyond the new end of the file system");
        return std::nullopt;
    }
    return l;
}

std::uint32_t smallestFatPartition(const FatLayout& old, std::uint32_t highestUsed) {
    // Reaching cluster 5,000 takes 4,999 clusters, as numbering starts at 2. The type's minimum
    // applies below that: FAT16 with 1,200 as its highest cluster still needs 4,085.
    const std::uint32_t needed =
        std::max(fatMinClusters(old.fatBits), highestUsed >= 2 ? highestUsed - 1 : 0);
    const std::uint64_t blocks = std::uint64_t(old.reservedSectors) + old.rootDirSectors +
                                 std::uint64_t(old.numFats) * fatSectorsFor(old.fatBits, needed) +
                                 std::uint64_t(needed) * old.sectorsPerCluster;
    return std::uint32_t(std::min<std::uint64_t>(blocks, UINT32_MAX));
}

void patchFatBootSector(std::uint8_t* bs, const FatLayout& l, std::uint32_t hidden, unsigned heads,
                        unsigned sectorsPerTrack) {
    // Only one of the two total fields may carry the size, and the other is zeroed.
    // parseFatBootSector() prefers the 16-bit field, so a stale value there would hide the new
    // total.
    if (l.fatBits != 32 && l.totalSectors < 65536) {
        put16(bs + 19, l.totalSectors);
        put32(bs + 32, 0);
    } else {
        put16(bs + 19, 0);
        put32(bs + 32, l.totalSectors);
    }
    if (l.fatBits == 32) {
        put16(bs + 22, 0);
        put32(bs + 36, l.fatSectors);
    } else {
        put16(bs + 22, l.fatSectors);
    }
    put16(bs + 24, std::min(sectorsPerTrack, 63u));
    put16(bs + 26, std::min(heads, 255u));
    put32(bs + 28, hidden);
}

bool patchFsInfo(std::uint8_t* s, std::uint32_t freeClusters) {
    // Both signatures are checked before anything is written, so a sector that fails the test
    // stays unchanged.
    if (le32(s) != 0x41615252 || le32(s + 484) != 0x61417272)
        return false;
    put32(s + 488, freeClusters);
    // All ones means that the next free cluster is unknown, so no hint from the old size remains.
    put32(s + 492, 0xFFFFFFFF);
    return true;
}

std::vector<std::uint8_t> resizedFat(const std::vector<std::uint8_t>& oldFat, const FatLayout& o,
                                     const FatLayout& n, std::uint32_t* freeClusters) {
    std::vector<std::uint8_t> fat(std::size_t(n.fatSectors) * 512, 0);
    // Entries 0 and 1 are copied along with the clusters both layouts have; any further entries
    // stay 0, that is, free.
    const std::uint32_t keep = std::min(o.clusterCount, n.clusterCount) + 2;
    std::uint32_t used = 0;
    for (std::uint32_t k = 0; k < keep; ++k) {
        const std::uint32_t v = fatEntry(oldFat, o.fatBits, k);
        setFatEntry(fat, n.fatBits, k, v);
        // Bad clusters count as used here, unlike in analyseFat(), because they cannot be handed
        // out as free space.
        if (k >= 2 && v != 0)
            ++used;
    }
    // fatEntry() masks off the top four bits, so the first two entries are copied again as raw
    // bytes to keep them.
    if (n.fatBits == 32 && oldFat.size() >= 8) // the reserved top bits of entries 0 and 1
        std::memcpy(fat.data(), oldFat.data(), 8);
    // The loop visits at most n.clusterCount clusters, so the subtraction cannot go below zero.
    if (freeClusters)
        *freeClusters = n.clusterCount - used;
    return fat;
}

} // namespace obrix::disk
