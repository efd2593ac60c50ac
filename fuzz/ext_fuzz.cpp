// The ext2/3/4 reader on arbitrary partitions: the file system opened by
// e2fsprogs' library from a disk file, our checks of what it reports (state,
// journal, block size and count against the partition) and the walk of its
// block bitmap. It must refuse cleanly; what it accepts fits its partition.

#include "SparseDisk.h"

#include "disk/DiskFile.h"
#include "disk/ExtVolume.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrix::disk;
    // Up to 64 MiB, so that the bitmap of a file system of small blocks is
    // walked quickly.
    const obrix::fuzz::SparseDisk part(data, size, 1u << 17);
    const std::string path = part.asFile();
    DiskFile disk;
    std::string error;
    if (!disk.open(path, false, &error))
        std::abort();
    const std::optional<ExtUsage> u = readExtUsage(path, disk.fd(), 0, part.blocks(), &error);
    if (!u)
        return 0;
    const ExtLayout& l = u->layout;
    if (l.blockCount * l.sectorsPerBlock() > part.blocks() || l.usedBlocks > l.blockCount ||
        l.minimumBlocks > l.blockCount)
        std::abort();
    for (const Extent& e : u->extents)
        if (std::uint64_t(e.start) + e.count > l.blockCount * l.sectorsPerBlock())
            std::abort();
    return 0;
}
