/*
 * Packs what is known of a file system into a fixed 32-byte field and reads it back. The first
 * byte is the kind, and it selects the layout of the rest, so both functions must keep the same
 * field order and widths for each kind. Decoding does not take the numbers as they come: it checks
 * them against each other and against the segment's size in 512-byte blocks, and gives nullopt
 * when they do not fit.
 */
#include "disk/SegmentFacts.h"

#include "base/ByteStream.h"

#include <algorithm>
#include <cstring>

namespace obrix::disk {

std::array<std::uint8_t, 32> encodeFacts(const SegmentFacts& f) {
    ByteWriter w;
    w.u8(f.kind);
    // This layout fills the field exactly: 4 single bytes, 2 + 2, five 32-bit values and 2 + 2
    // make 32. Another FAT value would be cut off by the copy at the end.
    if (f.kind == SegmentFacts::kFat) {
        w.u8(std::uint8_t(f.fat.fatBits));
        w.u8(std::uint8_t(f.fat.sectorsPerCluster));
        w.u8(std::uint8_t(f.fat.numFats));
        w.u16(std::uint16_t(f.fat.reservedSectors));
        w.u16(std::uint16_t(f.fat.rootEntries));
        w.u32(f.fat.fatSectors);
        w.u32(f.fat.totalSectors);
        w.u32(f.fat.clusterCount);
        w.u32(f.fatHighestUsed);
        w.u32(f.fatUsedClusters);
        w.u16(std::uint16_t(f.fat.fsInfoSector));
        w.u16(std::uint16_t(f.fat.backupBootSector));
    } else if (f.kind == SegmentFacts::kNtfs) {
        // A filler byte that puts the 16-bit value at offset 2; decodeFacts skips it.
        w.u8(0);
        w.u16(std::uint16_t(f.ntfs.bytesPerSector));
        w.u32(f.ntfs.clusterBytes);
        // 64-bit values go as two 32-bit halves, the low one first, and decodeFacts joins them in
        // that order.
        w.u32(std::uint32_t(f.ntfs.totalSectors));
        w.u32(std::uint32_t(f.ntfs.totalSectors >> 32));
        w.u32(std::uint32_t(f.ntfs.clusterCount));
        w.u32(std::uint32_t(f.ntfs.clusterCount >> 32));
        w.u32(std::uint32_t(f.ntfsUsedClusters));
        w.u32(std::uint32_t(f.ntfsUsedClusters >> 32));
    } else if (f.kind == SegmentFacts::kExt) {
        w.u8(0);
        w.u16(0);
        w.u32(f.ext.blockBytes);
        for (std::uint64_t v : {f.ext.blockCount, f.ext.usedBlocks, f.ext.minimumBlocks}) {
            w.u32(std::uint32_t(v));
            w.u32(std::uint32_t(v >> 32));
        }
    } else if (f.kind == SegmentFacts::kSwap) {
        w.u8(0);
        w.u16(0);
        w.u32(f.swapPageBytes);
    }
    // Bytes a kind does not use stay zero; for kNone that is everything after the kind.
    std::array<std::uint8_t, 32> out{};
    std::memcpy(out.data(), w.buffer().data(), std::min<std::size_t>(w.size(), out.size()));
    return out;
}

std::optional<SegmentFacts> decodeFacts(const std::array<std::uint8_t, 32>& data,
                                        std::uint32_t blocks) {
    ByteReader r(data.data(), data.size());
    SegmentFacts f;
    r.u8(f.kind);
    if (f.kind == SegmentFacts::kFat) {
        std::uint8_t bits = 0, spc = 0, fats = 0;
        std::uint16_t reserved = 0, rootEntries = 0, fsInfo = 0, backup = 0;
        r.u8(bits) && r.u8(spc) && r.u8(fats) && r.u16(reserved) && r.u16(rootEntries) &&
            r.u32(f.fat.fatSectors) && r.u32(f.fat.totalSectors) && r.u32(f.fat.clusterCount) &&
            r.u32(f.fatHighestUsed) && r.u32(f.fatUsedClusters) && r.u16(fsInfo) && r.u16(backup);
        f.fat.fatBits = bits;
        f.fat.sectorsPerCluster = spc;
        f.fat.numFats = fats;
        f.fat.reservedSectors = reserved;
        f.fat.rootEntries = rootEntries;
        // Not stored but worked out again from the entry count, 32 bytes each, rounded up to whole
        // sectors: 512 entries give 32 sectors.
        f.fat.rootDirSectors = (std::uint32_t(rootEntries) * 32 + 511) / 512;
        f.fat.fsInfoSector = fsInfo;
        f.fat.backupBootSector = backup;
        const FatLayout& l = f.fat;
        // The sectors per cluster must be a power of two, and the clusters must end inside the
        // volume. The FAT needs an entry for each cluster plus the two reserved ones: one FAT16
        // sector holds 256 entries, enough for 254 clusters. Cluster numbers start at 2, so the
        // highest used one may be at most clusterCount + 1.
        if ((bits != 12 && bits != 16 && bits != 32) || spc == 0 || (spc & (spc - 1)) ||
            fats == 0 || fats > 4 || reserved == 0 || l.fatSectors == 0 ||
            l.fatSectors > (256u << 20) / 512 || l.totalSectors > blocks ||
            std::uint64_t(l.dataStart()) + std::uint64_t(l.clusterCount) * spc > l.totalSectors ||
            std::uint64_t(l.fatSectors) * 512 * 8 / bits < std::uint64_t(l.clusterCount) + 2 ||
            f.fatHighestUsed >= l.clusterCount + 2 || fsInfo >= reserved || backup >= reserved)
            return std::nullopt;
        return f;
    }
    if (f.kind == SegmentFacts::kNtfs) {
        std::uint16_t bps = 0;
        std::uint32_t lo = 0, hi = 0;
        r.skip(1);
        r.u16(bps);
        f.ntfs.bytesPerSector = bps;
        r.u32(f.ntfs.clusterBytes);
        r.u32(lo) && r.u32(hi);
        f.ntfs.totalSectors = std::uint64_t(hi) << 32 | lo;
        r.u32(lo) && r.u32(hi);
        f.ntfs.clusterCount = std::uint64_t(hi) << 32 | lo;
        r.u32(lo) && r.u32(hi);
        f.ntfsUsedClusters = std::uint64_t(hi) << 32 | lo;
        // Sectors are turned into 512-byte blocks before the comparison: a 4096-byte sector counts
        // as 8.
        if (bps < 512 || bps > 4096 || f.ntfs.clusterBytes < bps ||
            f.ntfs.totalSectors * (bps / 512) > blocks)
            return std::nullopt;
        return f;
    }
    if (f.kind == SegmentFacts::kExt) {
        std::uint32_t lo = 0, hi = 0;
        r.skip(3);
        r.u32(f.ext.blockBytes);
        for (std::uint64_t* v : {&f.ext.blockCount, &f.ext.usedBlocks, &f.ext.minimumBlocks}) {
            r.u32(lo) && r.u32(hi);
            *v = std::uint64_t(hi) << 32 | lo;
        }
        const std::uint32_t bb = f.ext.blockBytes;
        // The segment's size is divided, not the block count multiplied, so a huge stored count
        // cannot overflow. With 4096-byte blocks a segment of 100 blocks allows 12.
        if (bb < 1024 || bb > 65536 || (bb & (bb - 1)) || f.ext.blockCount == 0 ||
            f.ext.blockCount > blocks / (bb / 512) || f.ext.usedBlocks > f.ext.blockCount ||
            f.ext.minimumBlocks > f.ext.blockCount)
            return std::nullopt;
        return f;
    }
    if (f.kind == SegmentFacts::kSwap) {
        r.skip(3);
        r.u32(f.swapPageBytes);
        const std::uint32_t pb = f.swapPageBytes;
        // The segment must hold at least ten pages: with 4096-byte pages that is 40960 bytes, or
        // 80 blocks.
        if ((pb != 4096 && pb != 8192 && pb != 16384 && pb != 65536) ||
            std::uint64_t(blocks) * 512 < std::uint64_t(pb) * 10)
            return std::nullopt;
        return f;
    }
    // kNone is a valid answer with the other fields at their defaults; an unknown kind is refused.
    return f.kind == SegmentFacts::kNone ? std::optional<SegmentFacts>(f) : std::nullopt;
}

} // namespace obrix::disk
