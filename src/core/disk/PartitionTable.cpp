/*
 * Reads an MBR partition table into absolute 512-byte blocks, and writes four table entries back
 * into a sector. Reading takes the label, the primaries and the extended partition from libfdisk,
 * then follows the chain of extended boot records itself and returns the logical partitions found
 * there; libfdisk's own logicals only have to agree in number. The first contradiction ends the
 * read with a message and no result. Writing shares no state with reading.
 */
#include "disk/PartitionTable.h"

#include "disk/LittleEndian.h"

#include <libfdisk/libfdisk.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace obrix::disk {

namespace {

bool setError(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
    return false;
}

constexpr const char* kSupported =
    "disks with an MBR (DOS) partition table (primary, extended and logical partitions) or a "
    "GPT with its protective MBR are supported";

// Positions are absolute blocks, already converted from the relative values on disk; ebr is the
// block of the record that describes the partition.
struct Logical {
    std::uint64_t ebr, start, size;
    std::uint8_t type;
    bool bootable;
};

// The chain of extended boot records, by hand: libfdisk lists the logical
// partitions but not where their records are, and a restore needs both.
bool walkChain(const DiskFile& disk, std::uint64_t extStart, std::uint64_t extSize,
               std::vector<Logical>& out, std::string* error) {
    std::uint64_t ebr = extStart;
    // Bounds the walk: at most 128 records are read, and a chain whose 128th record still links
    // onward is refused.
    for (int guard = 0; guard < 128; ++guard) {
        std::uint8_t s[512];
        std::string e;
        if (!disk.readAt(s, 512, ebr * 512, &e))
            return setError(error, e);
        if (s[510] != 0x55 || s[511] != 0xAA)
            return setError(error, "damaged extended partition: no signature at block " +
                                       std::to_string(ebr));
        const std::uint8_t* e0 = s + 446;
        const std::uint8_t* e1 = s + 462;
        // The first entry's start counts from its own record: a record at block 2048 holding 63
        // describes a partition at 2111. A type of 0 adds no partition, but the link to the next
        // record is still followed.
        if (e0[4] != 0) {
            Logical l{ebr, ebr + le32(e0 + 8), le32(e0 + 12), e0[4], e0[0] == 0x80};
            if (l.start <= ebr || l.start + l.size > extStart + extSize || l.size == 0)
                return setError(error, "damaged extended partition: a logical partition lies "
                                       "outside it");
            out.push_back(l);
        }
        // Any type other than an extended one in the second entry, 0 included, ends the chain
        // normally.
        if (e1[4] == 0 || !isExtendedType(e1[4]))
            return true;
        // Links count from the start of the extended partition, not from the current record. Each
        // must point further on than the last, so the walk cannot circle.
        const std::uint64_t next = extStart + le32(e1 + 8);
        if (next <= ebr || next >= extStart + extSize)
            return setError(error, "damaged extended partition: its chain of records loops or "
                                   "leaves it");
        ebr = next;
    }
    return setError(error, "more than 128 logical partitions");
}

} // namespace

bool isExtendedType(std::uint8_t t) {
    return t == 0x05 || t == 0x0F || t == 0x85;
}

std::optional<MbrDisk> readPartitionTable(const std::string& path, const DiskFile& disk,
                                          std::string* error) {
    std::unique_ptr<fdisk_context, void (*)(fdisk_context*)> cxt(fdisk_new_context(),
                                                                 fdisk_unref_context);
    if (!cxt || fdisk_assign_device(cxt.get(), path.c_str(), 1) != 0) {
        setError(error, path + ": cannot read the partition table");
        return std::nullopt;
    }
    if (!fdisk_has_label(cxt.get())) {
        setError(error, path + ": no partition table; " + kSupported);
        return std::nullopt;
    }
    if (fdisk_is_labeltype(cxt.get(), FDISK_DISKLABEL_GPT)) {
        setError(error, path +
                            ": the disk has a GPT partition table without a protective MBR, "
                            "which cannot be captured; " +
                            kSupported);
        return std::nullopt;
    }
    if (!fdisk_is_labeltype(cxt.get(), FDISK_DISKLABEL_DOS)) {
        setError(error, path + ": unsupported partition table; " + kSupported);
        return std::nullopt;
    }
    // Blocks are counted as 512 bytes throughout, walkChain's read offsets included, so another
    // sector size would misplace everything.
    if (fdisk_get_sector_size(cxt.get()) != 512) {
        setError(error, path + ": sectors of other than 512 bytes are not supported");
        return std::nullopt;
    }
    MbrDisk d;
    d.sizeBlocks = disk.sizeBytes() / 512;
    fdisk_table* tb = nullptr;
    if (fdisk_get_partitions(cxt.get(), &tb) != 0 || !tb) {
        setError(error, path + ": cannot read the partition table");
        return std::nullopt;
    }
    std::unique_ptr<fdisk_table, void (*)(fdisk_table*)> table(tb, fdisk_unref_table);
    std::unique_ptr<fdisk_iter, void (*)(fdisk_iter*)> it(fdisk_new_iter(FDISK_ITER_FORWARD),
                                                          fdisk_free_iter);
    fdisk_partition* pa = nullptr;
    std::vector<MbrPartition> logicalsSeen;
    while (fdisk_table_next_partition(tb, it.get(), &pa) == 0) {
        MbrPartition p;
        p.slot = int(fdisk_partition_get_partno(pa));
        p.start = fdisk_partition_get_start(pa);
        p.size = fdisk_partition_get_size(pa);
        p.container = fdisk_partition_is_container(pa) != 0;
        p.logical = fdisk_partition_is_nested(pa) != 0;
        p.bootable = fdisk_partition_is_bootable(pa) != 0;
        if (fdisk_parttype* t = fdisk_partition_get_type(pa))
            p.systemId = std::uint8_t(fdisk_parttype_get_code(t));
        if (p.size == 0 || p.start + p.size > d.sizeBlocks) {
            setError(error,
                     path + ": partition " + std::to_string(p.slot + 1) + " lies outside the disk");
            return std::nullopt;
        }
        // Logicals lie inside the container and would fail the overlap check below, so they are
        // kept apart and only counted.
        if (p.logical)
            logicalsSeen.push_back(p);
        else
            d.partitions.push_back(p);
    }
    std::sort(d.partitions.begin(), d.partitions.end(),
              [](const MbrPartition& a, const MbrPartition& b) { return a.start < b.start; });
    // Sorted by start, each partition needs comparing only with its predecessor. Touching is
    // allowed: 2048 blocks at 2048 may be followed by a partition at 4096.
    for (std::size_t i = 1; i < d.partitions.size(); ++i)
        if (d.partitions[i].start < d.partitions[i - 1].start + d.partitions[i - 1].size) {
            setError(error, path + ": partitions overlap");
            return std::nullopt;
        }
    std::vector<Logical> chain;
    const auto ext = std::find_if(d.partitions.begin(), d.partitions.end(),
                                  [](const MbrPartition& p) { return p.container; });
    if (ext != d.partitions.end() && !walkChain(disk, ext->start, ext->size, chain, error))
        return std::nullopt;
    // Without an extended partition the chain is empty, and libfdisk must have listed no logicals
    // either.
    if (chain.size() != logicalsSeen.size()) {
        setError(error, path + ": the logical partitions could not be read consistently");
        return std::nullopt;
    }
    for (std::size_t i = 0; i < chain.size(); ++i) {
        // Compares the record, not the partition, with the end of the one before: a record must
        // not lie in another partition's data.
        if (i > 0 && chain[i].ebr < chain[i - 1].start + chain[i - 1].size) {
            setError(error, path + ": logical partitions overlap or are out of order");
            return std::nullopt;
        }
        MbrPartition p;
        p.slot = 0;
        p.logical = true;
        p.systemId = chain[i].type;
        p.bootable = chain[i].bootable;
        p.start = chain[i].start;
        p.size = chain[i].size;
        p.ebr = chain[i].ebr;
        d.partitions.push_back(p);
    }
    return d;
}

void writeTableEntries(std::uint8_t* s, const std::array<TableEntry, 4>& entries, unsigned heads,
                       unsigned spt) {
    // heads and spt are divisors and must not be 0. With 255 heads and 63 sectors, block 2048
    // becomes cylinder 0, head 32, sector 33, as sectors count from 1.
    auto chs = [&](std::uint64_t lba, std::uint8_t* out) {
        const std::uint64_t perCyl = std::uint64_t(heads) * spt;
        std::uint64_t c = lba / perCyl;
        std::uint64_t h = (lba / spt) % heads;
        std::uint64_t sec = lba % spt + 1;
        if (c > 1023) {
            c = 1023;
            h = 254;
            sec = 63;
        }
        out[0] = std::uint8_t(h);
        // The sector takes six bits and the cylinder's bits 8 and 9 the top two: cylinder 600 adds
        // 0x80 here and puts 0x58 in the next byte.
        out[1] = std::uint8_t((sec & 0x3F) | ((c >> 2) & 0xC0));
        out[2] = std::uint8_t(c);
    };
    for (int i = 0; i < 4; ++i) {
        std::uint8_t* e = s + 446 + 16 * i;
        std::memset(e, 0, 16);
        const TableEntry& t = entries[i];
        if (t.systemId == 0)
            continue;
        e[0] = t.bootable ? 0x80 : 0x00;
        chs(t.absoluteStart, e + 1);
        e[4] = t.systemId;
        // The end address is inclusive, so an entry in use needs a size of at least 1.
        chs(t.absoluteStart + t.size - 1, e + 5);
        // Little-endian, low 32 bits only; start is stored as given, while the CHS fields use
        // absoluteStart.
        for (int k = 0; k < 4; ++k) {
            e[8 + k] = std::uint8_t(t.start >> (8 * k));
            e[12 + k] = std::uint8_t(t.size >> (8 * k));
        }
    }
    s[510] = 0x55;
    s[511] = 0xAA;
}

} // namespace obrix::disk
