// The NTFS reader on arbitrary partitions: the boot sector, the $MFT, $Volume
// and $Bitmap records with their fix-ups, attributes and data runs, and the
// bitmap where the runs say, all read through the disk as capture reads it.
// It must refuse cleanly; what it accepts lies inside the partition and
// counts no more clusters than the volume has.

#include "SparseDisk.h"

#include "disk/DiskFile.h"
#include "disk/NtfsVolume.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrix::disk;
    // Up to 64 MiB, so that a volume of small clusters is walked quickly.
    const obrix::fuzz::SparseDisk part(data, size, 1u << 17);
    std::uint8_t boot[512];
    if (!part.read(boot, 512, 0))
        return 0;
    std::string why;
    const std::optional<NtfsLayout> l = parseNtfsBootSector(boot, part.blocks(), &why);
    if (!l)
        return 0;
    if (l->clusterCount == 0 || l->clusterCount > part.bytes() / l->clusterBytes)
        std::abort();
    DiskFile disk;
    std::string error;
    if (!disk.open(part.asFile(), false, &error))
        std::abort();
    const std::optional<NtfsUsage> u =
        readNtfsUsage(disk, 0, std::uint32_t(part.blocks()), *l, &why);
    if (!u)
        return 0;
    if (u->usedClusters > l->clusterCount)
        std::abort();
    for (const Extent& e : u->extents)
        if (std::uint64_t(e.start) + e.count > part.blocks())
            std::abort();
    return 0;
}
