// The FAT reader on arbitrary partitions: the boot sector, the first FAT as
// capture reads it, and the restore's new layout for a partition of another
// size. It must refuse cleanly; a layout it makes for the new partition is
// written into the boot sector and read back the same, and its FAT holds
// every cluster the old one used.

#include "SparseDisk.h"

#include "disk/FatVolume.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrix::disk;
    // Up to 64 MiB: every FAT type, with FATs small enough to read quickly.
    constexpr std::uint64_t kMaxBlocks = 1u << 17;
    const obrix::fuzz::SparseDisk part(data, size, kMaxBlocks);
    std::uint8_t boot[512];
    if (!part.read(boot, 512, 0))
        return 0;
    std::string why;
    const std::optional<FatLayout> l = parseFatBootSector(boot, part.blocks(), &why);
    if (!l)
        return 0;
    std::vector<std::uint8_t> fat(l->fatBytes());
    if (!part.read(fat.data(), fat.size(), std::uint64_t(l->fatStart()) * 512))
        std::abort(); // the boot sector's checks keep the FAT inside the partition
    const FatUsage u = analyseFat(*l, fat, std::uint32_t(part.blocks()));
    if (u.usedClusters > l->clusterCount || u.highestUsed >= l->clusterCount + 2)
        std::abort();
    for (const Extent& e : u.extents)
        if (std::uint64_t(e.start) + e.count > l->totalSectors)
            std::abort();

    // The restore onto a partition of the size the input's second figure says.
    const std::uint32_t newBlocks = std::uint32_t(part.extra() % kMaxBlocks);
    const std::optional<FatLayout> n = resizedFatLayout(*l, newBlocks, u.highestUsed, &why);
    if (newBlocks >= smallestFatPartition(*l, u.highestUsed) && !n)
        std::abort();
    if (!n)
        return 0;
    if (n->totalSectors > newBlocks)
        std::abort();
    patchFatBootSector(boot, *n, 2048, 255, 63);
    const std::optional<FatLayout> back = parseFatBootSector(boot, newBlocks, &why);
    if (!back || back->fatBits != n->fatBits || back->clusterCount != n->clusterCount ||
        back->fatSectors != n->fatSectors || back->dataStart() != n->dataStart())
        std::abort();
    std::uint32_t freeClusters = 0;
    const std::vector<std::uint8_t> newFat = resizedFat(fat, *l, *n, &freeClusters);
    if (newFat.size() != n->fatBytes() || freeClusters > n->clusterCount ||
        analyseFat(*n, newFat, newBlocks).usedClusters != u.usedClusters)
        std::abort();
    return 0;
}
