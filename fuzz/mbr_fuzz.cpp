// The MBR reader on arbitrary disks: the table through libfdisk, the chain
// of extended boot records by hand, every start and size against the disk
// and one another. It must refuse cleanly; what it accepts lies on the disk,
// primaries apart, logicals inside the extended partition in chain order.

#include "SparseDisk.h"

#include "disk/DiskFile.h"
#include "disk/PartitionTable.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrix::disk;
    // Up to 2 TiB, all that an MBR can address.
    const obrix::fuzz::SparseDisk sparse(data, size, std::uint64_t(1) << 32);
    const std::string path = sparse.asFile();
    DiskFile disk;
    std::string error;
    if (!disk.open(path, false, &error))
        std::abort();
    const std::optional<MbrDisk> d = readPartitionTable(path, disk, &error);
    if (!d)
        return 0;
    if (d->sizeBlocks != sparse.blocks())
        std::abort();
    const MbrPartition* container = nullptr;
    const MbrPartition* previous = nullptr;
    for (const MbrPartition& p : d->partitions) {
        if (p.size == 0 || p.start + p.size > d->sizeBlocks)
            std::abort();
        if (p.container)
            container = &p;
        if (p.logical) {
            if (!container || p.ebr < container->start || p.start <= p.ebr ||
                p.start + p.size > container->start + container->size)
                std::abort();
        } else if (previous && !previous->logical && p.start < previous->start + previous->size) {
            std::abort();
        }
        previous = &p;
    }
    return 0;
}
