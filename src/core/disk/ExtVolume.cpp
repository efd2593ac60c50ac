/*
 * Finds which parts of a partition an ext file system occupies, and how small it could become. The
 * library opens the file system read-only, the superblock's state and sizes are checked, and only
 * then is the block bitmap loaded and walked into extents. The handle is closed before resize2fs
 * is asked for the minimum size, and the cluster counts follow from that answer. A failure before
 * the walk gives nullopt, while an unknown minimum is tolerated.
 */
#include "disk/ExtVolume.h"

#include "disk/ExtentList.h"
#include "disk/SystemTool.h"

#include <ext2fs/ext2fs.h>

#include <algorithm>
#include <memory>

namespace obrix::disk {

namespace {

bool extRefuse(std::string* why, std::string text) {
    if (why)
        *why = std::move(text);
    return false;
}

// Lets a unique_ptr own the library's handle, so that each early return after the open also closes
// it.
struct ExtCloser {
    void operator()(ext2_filsys fs) const { ext2fs_close_free(&fs); }
};

// resize2fs -P on the partition, through our descriptor so that no path is
// parsed for options; 0 when it cannot tell.
std::uint64_t extMinimumBlocks(int fd, std::uint64_t offsetBytes) {
    // The path names descriptor 3, so it relies on runSystemTool() giving the child fd under that
    // number.
    const ToolResult r =
        runSystemTool({"resize2fs", "-P", "/dev/fd/3?offset=" + std::to_string(offsetBytes)}, fd);
    if (!r.started || r.exitCode != 0)
        return 0;
    const std::string key = "Estimated minimum size of the filesystem: ";
    const auto at = r.output.find(key);
    if (at == std::string::npos)
        return 0;
    std::uint64_t v = 0;
    // Stops at the first character that is not a digit. The bound of 2^60 is tested before each
    // step, so v * 10 + 9 still fits in 64 bits.
    for (std::size_t i = at + key.size();
         i < r.output.size() && r.output[i] >= '0' && r.output[i] <= '9' && v < (1ull << 60); ++i)
        v = v * 10 + std::uint64_t(r.output[i] - '0');
    return v;
}

} // namespace

std::optional<ExtUsage> readExtUsage(const std::string& path, int fd, std::uint64_t offsetBytes,
                                     std::uint64_t partitionBlocks, std::string* why) {
    initialize_ext2_error_table();
    ext2_filsys raw = nullptr;
    const std::string options = "offset=" + std::to_string(offsetBytes);
    // The two zeros leave the superblock's place and the block size for the library to find.
    // Without the read-write flag, the file system is opened for reading only.
    errcode_t err =
        ext2fs_open2(path.c_str(), options.c_str(), EXT2_FLAG_64BITS, 0, 0, unix_io_manager, &raw);
    if (err || !raw) {
        extRefuse(why, std::string("the ext file system cannot be opened: ") + error_message(err));
        return std::nullopt;
    }
    std::unique_ptr<struct struct_ext2_filsys, ExtCloser> fs(raw);
    ext2_super_block* sb = fs->super;
    if (!(sb->s_state & EXT2_VALID_FS) || (sb->s_state & EXT2_ERROR_FS)) {
        extRefuse(why, "the ext file system has errors or was not cleanly unmounted; check it "
                       "with e2fsck first");
        return std::nullopt;
    }
    if (ext2fs_has_feature_journal_needs_recovery(sb)) {
        extRefuse(why, "the ext file system's journal needs recovery; check it with e2fsck first");
        return std::nullopt;
    }
    ExtUsage u;
    ExtLayout& l = u.layout;
    l.blockBytes = std::uint32_t(fs->blocksize);
    l.blockCount = ext2fs_blocks_count(sb);
    const std::uint64_t spb = l.sectorsPerBlock();
    // The block size is tested first, so spb is at least 2 when it divides. Dividing the partition
    // avoids a product that could overflow: with 4,096-byte blocks spb is 8, and 1,000,007 sectors
    // hold at most 125,000 blocks.
    if (l.blockBytes < 1024 || l.blockBytes > 65536 || l.blockCount == 0 ||
        l.blockCount > partitionBlocks / spb) {
        extRefuse(why, "the ext file system is larger than its partition");
        return std::nullopt;
    }
    // The library's bitmap reader trusts this field and overruns its buffers
    // on any other value; e2fsck allows only this one.
    if (sb->s_first_data_block !=
        (sb->s_log_block_size == 0 && EXT2FS_CLUSTER_RATIO(fs.get()) == 1)) {
        extRefuse(why, "the ext file system's first data block is wrong; check it with e2fsck "
                       "first");
        return std::nullopt;
    }
    err = ext2fs_read_block_bitmap(fs.get());
    if (err) {
        extRefuse(why, std::string("the ext block bitmap cannot be read: ") + error_message(err));
        return std::nullopt;
    }
    // Block 0 (boot block, or the superblock's block) always; then every run
    // of blocks the bitmap marks.
    auto add = [&](std::uint64_t first, std::uint64_t count) {
        appendExtent(u.extents, first * spb, count * spb);
    };
    const blk64_t firstData = sb->s_first_data_block;
    add(0, firstData + 1);
    l.usedBlocks = firstData + 1;
    const blk64_t end = l.blockCount - 1;
    blk64_t at = firstData + 1;
    // Each round finds the next set bit, then the first clear bit after it. With bits 3 to 5 set
    // and at = 1, set is 3 and runEnd is 6, so three blocks are added and the search goes on at 6.
    // A search that finds no set bit ends the walk.
    while (at <= end) {
        blk64_t set = 0;
        if (ext2fs_find_first_set_block_bitmap2(fs->block_map, at, end, &set) != 0)
            break;
        blk64_t zero = 0;
        blk64_t runEnd = end + 1;
        // A run that starts on the last block has nothing after it to search, so runEnd stays one
        // past the end, as it does when no clear bit follows.
        if (set < end &&
            ext2fs_find_first_zero_block_bitmap2(fs->block_map, set + 1, end, &zero) == 0)
            runEnd = zero;
        add(set, runEnd - set);
        l.usedBlocks += runEnd - set;
        at = runEnd;
    }
    fs.reset();
    l.minimumBlocks = std::min<std::uint64_t>(extMinimumBlocks(fd, offsetBytes), l.blockCount);
    // The planner's sizes: the smallest file system, or the whole one when unknown.
    const std::uint64_t need = (l.minimumBlocks ? l.minimumBlocks : l.blockCount) * spb;
    // Rounds up to whole clusters of 1 to 128 sectors: a need of 1,001 sectors takes 126 clusters
    // of 8. The cap keeps the value within the signed 32-bit field.
    for (int e = 0; e < 8; ++e) {
        const std::uint64_t size = std::uint64_t(1) << e;
        u.clusterCounts[std::size_t(e)] =
            std::int32_t(std::min<std::uint64_t>((need + size - 1) / size, INT32_MAX));
    }
    return u;
}

} // namespace obrix::disk
