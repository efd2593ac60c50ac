/*
 * Turns a disk or disk-image file into an image stream: a tree that describes the segments, then
 * the stored blocks of those that have data. Capture::run reads the MBR or GPT, and the tree
 * builders walk the disk in block order, adding a tree node for each stretch and a Planned entry
 * for each one with data. The whole plan must exist before output starts, because the tree, the
 * block totals and the section count are written ahead of the data. Failures meet in m_error,
 * where fail keeps the first message. Writing to a file goes through a temporary one, renamed once
 * complete.
 */
#include "disk/ImageCapture.h"

#include "disk/DiskFile.h"
#include "disk/ExtVolume.h"
#include "disk/FatVolume.h"
#include "disk/GptTable.h"
#include "disk/ImageStream.h"
#include "disk/NtfsVolume.h"
#include "disk/PartitionTable.h"
#include "disk/SegmentFacts.h"
#include "disk/SwapArea.h"
#include "image/ContentType.h"
#include "image/GptTypes.h"
#include "image/ImageWriter.h"

#include <blkid/blkid.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace obrix::disk {

namespace {

constexpr std::uint32_t kZeroPiece = 8; // blocks tested together for zeros

std::string hexByte(std::uint8_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    return {kDigits[v >> 4], kDigits[v & 15]};
}
// 2,048 blocks, a multiple of kZeroPiece, so the pieces of successive reads in zeroScan stay on
// the same boundaries.
constexpr std::size_t kReadBytes = 1u << 20;

// One segment with data, in segment-list order.
struct Planned {
    std::uint64_t start = 0; // on the source disk
    std::uint64_t size = 0;
    std::uint8_t fill = stream::kFillAny;
    // Counted in blocks from start, not from the beginning of the disk; run adds the two when it
    // reads.
    std::vector<Extent> extents;
    // The segment's number in the image's list, which ties its data section to its tree node.
    int index = 0;
};

// Serves one capture: the plan, the index counter and the error build up over run and are not
// reset.
class Capture {
public:
    Capture(const std::string& path, Progress* progress, const std::atomic<bool>* cancel,
            bool wholeDirty)
        : m_path(path), m_progress(progress), m_cancel(cancel), m_wholeDirty(wholeDirty) {}

    bool run(ByteSink& out, const CaptureOptions& options, CaptureResult& result);

private:
    // Keeps the first message, so the detail that readAt or another helper put into m_error is not
    // replaced by a caller's more general text. The false result lets callers write return
    // fail(...).
    bool fail(std::string text) {
        if (m_error.empty())
            m_error = std::move(text);
        return false;
    }
    bool cancelled() const { return m_cancel && m_cancel->load(); }

public:
    const std::string& error() const { return m_error; }

private:
    std::string detectType(std::uint64_t start, std::uint64_t size);
    std::uint64_t nextDataBlock(std::uint64_t start, std::uint64_t b, std::uint64_t size);
    bool zeroScan(std::uint64_t start, std::uint64_t size, std::vector<Extent>& out);
    bool fitsDataPart(std::uint64_t start, std::uint64_t size);
    bool addArea(SegmentSpec& parent, std::int16_t type, std::uint64_t start, std::uint64_t size,
                 bool withData, int level);
    bool addPartition(SegmentSpec& parent, const MbrPartition& p, int level,
                      const GptEntry* gpt = nullptr);
    bool buildMbrTree(SegmentSpec& root, const MbrDisk& table);
    bool buildGptTree(SegmentSpec& root, const GptDisk& table);
    void finishSpec(SegmentSpec& s, const std::vector<Extent>& extents);

    std::string m_path;
    Progress* m_progress;
    const std::atomic<bool>* m_cancel;
    bool m_wholeDirty;
    DiskFile m_disk;
    // Sections are written in this order, with the extents found during planning.
    std::vector<Planned> m_planned;
    std::string m_error;
    int m_nextIndex = 1; // the root is segment 0
};

// Looks for a file system superblock within the partition's own byte range. An empty result covers
// both a failed probe and nothing found, and leads addPartition to capture the partition whole.
std::string Capture::detectType(std::uint64_t start, std::uint64_t size) {
    blkid_probe pr = blkid_new_probe();
    if (!pr)
        return {};
    std::string type;
    if (blkid_probe_set_device(pr, m_disk.fd(), blkid_loff_t(start * 512),
                               blkid_loff_t(size * 512)) == 0) {
        blkid_probe_enable_superblocks(pr, 1);
        blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_TYPE);
        // The result is 0 only when one type was found without ambiguity; conflicting signatures
        // count as no type, so the partition is not read as the wrong file system.
        if (blkid_do_safeprobe(pr) == 0) {
            const char* value = nullptr;
            // The value belongs to the probe, so it is copied into type before the probe is freed.
            if (blkid_probe_lookup_value(pr, "TYPE", &value, nullptr) == 0 && value)
                type = value;
        }
    }
    blkid_free_probe(pr);
    return type;
}

// The first block at or after `b` (counted from `start`) where a
// disk-image file holds data, on a boundary of the zero pieces; `size` when
// only a hole is left. Holes read as zeros, so they are skipped unread. A
// block device, or a file system that does not say, has data everywhere.
std::uint64_t Capture::nextDataBlock(std::uint64_t start, std::uint64_t b, std::uint64_t size) {
    if (m_disk.isBlockDevice())
        return b;
    const off_t at = ::lseek(m_disk.fd(), off_t((start + b) * 512), SEEK_DATA);
    // ENXIO means no data follows up to the end of the file. After other errors the block is
    // treated as data, which costs a read but loses nothing.
    if (at < 0)
        return errno == ENXIO ? size : b;
    const std::uint64_t block = std::uint64_t(at) / 512;
    if (block <= start + b)
        return b;
    // Rounded down to a piece boundary counted from start: with start 100 and data at disk block
    // 121, 21 becomes 16. The cap is needed because the data found may lie in a later partition.
    return std::min(size, (block - start) / kZeroPiece * kZeroPiece);
}

// Appends the stretches that are not zero, in ascending order and counted from start. An all-zero
// area leaves out empty, which is still a success.
bool Capture::zeroScan(std::uint64_t start, std::uint64_t size, std::vector<Extent>& out) {
    std::vector<std::uint8_t> buf(kReadBytes);
    for (std::uint64_t b = 0; b < size;) {
        if (cancelled())
            return fail("interrupted");
        b = std::max(b, nextDataBlock(start, b, size));
        if (b >= size)
            break;
        const std::uint64_t n = std::min<std::uint64_t>(size - b, kReadBytes / 512);
        if (!m_disk.readAt(buf.data(), std::size_t(n * 512), (start + b) * 512, &m_error))
            return false;
        for (std::uint64_t p = 0; p < n; p += kZeroPiece) {
            // The last piece may be short: with a size of 2,050 the second read holds 2 blocks,
            // tested as one piece.
            const std::uint64_t k = std::min<std::uint64_t>(kZeroPiece, n - p);
            const std::uint8_t* d = buf.data() + p * 512;
            // Comparing the piece with itself shifted by one byte shows that each byte equals the
            // next; with the first byte zero, all of them are.
            const bool zero = d[0] == 0 && std::memcmp(d, d + 1, k * 512 - 1) == 0;
            if (zero)
                continue;
            const std::uint64_t at = b + p;
            // Joins pieces that touch, across reads too, as positions count from start. If the
            // pieces at 0, 8 and 24 hold data and the one at 16 is zero, the result is {0, 16} and
            // {24, 8}.
            if (!out.empty() && out.back().start + out.back().count == at)
                out.back().count += k;
            else
                out.push_back({at, k});
        }
        b += n;
    }
    return true;
}

// The count is capped at 32 bits rather than split in two as for the root, since addPartition uses
// dwEngineValueB for the boot loader mark.
void Capture::finishSpec(SegmentSpec& s, const std::vector<Extent>& extents) {
    std::uint64_t stored = 0;
    for (const Extent& e : extents)
        stored += e.count;
    s.dwEngineValueA = std::uint32_t(std::min<std::uint64_t>(stored, UINT32_MAX));
}

// A segment with data holds at most 2^35 blocks (16 TiB, the largest file
// system this program resizes); free space may be larger.
bool Capture::fitsDataPart(std::uint64_t start, std::uint64_t size) {
    if (size <= stream::kMaxSectionBlocks)
        return true;
    return fail(m_path + ": the partition or area at block " + std::to_string(start) + " holds " +
                std::to_string(size) + " blocks; this image format stores at most " +
                std::to_string(stream::kMaxSectionBlocks) + " blocks (16 TiB) of one partition");
}

// Clusters of `blocks` stored blocks at 1, 2, 4, ... 128 blocks a cluster,
// each at most what the record's 32-bit field holds.
std::array<std::int32_t, 8> storedClusterCounts(std::uint64_t blocks) {
    std::array<std::int32_t, 8> counts{};
    // Each division rounds up, so a partly filled cluster counts as one: 9 blocks give 9, 5, 3, 2
    // and then 1 for the four largest sizes.
    for (std::size_t e = 0; e < counts.size(); ++e)
        counts[e] = std::int32_t(
            std::min<std::uint64_t>((blocks + (std::uint64_t(1) << e) - 1) >> e, INT32_MAX));
    return counts;
}

// Adds a stretch that is not a partition: boot blocks, a partition table, free space or the GPT's
// own areas. The node goes into the tree at once; with withData set, the area is also scanned and
// planned.
bool Capture::addArea(SegmentSpec& parent, std::int16_t type, std::uint64_t start,
                      std::uint64_t size, bool withData, int level) {
    SegmentSpec s;
    s.nLevel = std::uint16_t(level);
    s.contentType = type;
    setSegmentBlocks(s, start, size);
    parent.children.push_back(std::move(s));
    // Taken even when there is no data, because indexes count all nodes; skipping one would shift
    // the numbers of the segments after it.
    const int index = m_nextIndex++;
    if (!withData)
        return true;
    if (!fitsDataPart(start, size))
        return false;
    Planned p;
    p.start = start;
    p.size = size;
    // The blocks zeroScan leaves out are known to be zeros, and the fill records that. A partition
    // captured by its file system's usage keeps kFillAny, as its unused blocks may hold anything.
    p.fill = stream::kFillZero;
    p.index = index;
    if (!zeroScan(start, size, p.extents))
        return false;
    // s was moved from above, so the node is now reached through the parent.
    finishSpec(parent.children.back(), p.extents);
    std::uint64_t stored = 0;
    for (const Extent& e : p.extents)
        stored += e.count;
    parent.children.back().alClusterCount = storedClusterCounts(stored);
    m_planned.push_back(std::move(p));
    return true;
}

// Tries the reader that matches the probed type; when it succeeds it supplies the used extents and
// sets done. If it does not, why says so and the partition is stored whole without its zero
// blocks. A false result ends the whole capture. The node joins the tree only at the end, once its
// contents are known.
bool Capture::addPartition(SegmentSpec& parent, const MbrPartition& part, int level,
                           const GptEntry* gpt) {
    SegmentSpec s;
    s.nLevel = std::uint16_t(level);
    s.bSystemID = part.systemId;
    if (gpt) {
        // The type and unique GUIDs, for the console; the rest of the entry
        // is in the GPT area's stored blocks.
        std::memcpy(s.abEngineDataB.data(), gpt->typeGuid.data(), 16);
        std::memcpy(s.abEngineDataB.data() + 16, gpt->uniqueGuid.data(), 16);
    }
    setSegmentBlocks(s, part.start, part.size);
    s.nTableSlot = std::int16_t(part.slot);
    if (!fitsDataPart(part.start, part.size))
        return false;
    s.bBootable = part.bootable ? 1 : 0;
    Planned p;
    p.start = part.start;
    p.size = part.size;
    p.index = m_nextIndex++;
    SegmentFacts facts;
    const std::string type = detectType(part.start, part.size);
    std::uint8_t boot[512];
    if (!m_disk.readAt(boot, 512, part.start * 512, &m_error))
        return false;
    std::string why;
    bool done = false;
    bool dirtyWhole = false; // an NTFS marked dirty, captured whole as asked
    if (type == "vfat") {
        if (auto l = parseFatBootSector(boot, part.size, &why)) {
            // The whole FAT is read into memory, since its entries show which clusters are in use.
            // fatStart counts from the partition, hence the added part.start.
            std::vector<std::uint8_t> fat(l->fatBytes());
            if (!m_disk.readAt(fat.data(), fat.size(), (part.start + l->fatStart()) * 512,
                               &m_error))
                return false;
            // A FAT counts its sectors in 32 bits: nothing of it lies beyond.
            FatUsage u =
                analyseFat(*l, fat, std::uint32_t(std::min<std::uint64_t>(part.size, UINT32_MAX)));
            s.contentType = l->fatBits == 12   ? kTypeFat12
                            : l->fatBits == 16 ? kTypeFat16
                                               : kTypeFat32;
            s.alClusterCount = u.clusterCounts;
            facts.kind = SegmentFacts::kFat;
            facts.fat = *l;
            // The eight bytes at offset 3 of a FAT boot sector name the system that wrote it, and
            // SYSLINUX puts its own name there.
            if (std::memcmp(boot + 3, "SYSLINUX", 8) == 0)
                s.dwEngineValueB = kLoaderSyslinux;
            facts.fatHighestUsed = u.highestUsed;
            facts.fatUsedClusters = u.usedClusters;
            p.extents = std::move(u.extents);
            done = true;
        }
    } else if (type == "ntfs") {
        if (auto l = parseNtfsBootSector(boot, part.size, &why)) {
            // This reader takes the partition's offset in bytes but its size in blocks.
            auto u = readNtfsUsage(m_disk, part.start * 512, part.size, *l, &why);
            const std::string where = "the NTFS partition at block " + std::to_string(part.start);
            // The usage of a dirty volume is not relied on. Without the option the capture stops
            // here, while still planning and before any output.
            if (u && u->dirty && !m_wholeDirty)
                return fail(m_path + ": " + where +
                            " is marked dirty (a check is pending); repair it with ntfsfix or "
                            "a Windows check (chkdsk) and capture it again, or capture it "
                            "whole with --whole-dirty");
            if (u && u->dirty) {
                dirtyWhole = true;
                why = "marked dirty (a check is pending), captured whole as asked "
                      "(--whole-dirty); it keeps its size";
                // Dropping the usage makes the code below take the path for whole partitions, with
                // why already holding the text for the notice.
                u.reset();
            }
            // rfind with position 0 tests whether why begins with the marker. An inconsistent NTFS
            // stops the capture, while one that could not be read for another reason is stored
            // whole.
            if (!u && why.rfind(kNtfsInconsistent, 0) == 0)
                return fail(m_path + ": " + where + " is " + why);
            if (u) {
                s.contentType = kTypeNtfs;
                s.alClusterCount = u->clusterCounts;
                facts.kind = SegmentFacts::kNtfs;
                facts.ntfs = *l;
                facts.ntfsUsedClusters = u->usedClusters;
                p.extents = std::move(u->extents);
                done = true;
            }
        }
    } else if (type == "ext2" || type == "ext3" || type == "ext4") {
        if (auto u = readExtUsage(m_path, m_disk.fd(), part.start * 512, part.size, &why)) {
            s.contentType = kTypeExtFs;
            s.alClusterCount = u->clusterCounts;
            facts.kind = SegmentFacts::kExt;
            facts.ext = u->layout;
            p.extents = std::move(u->extents);
            done = true;
        }
    } else if (type == "swap") {
        // The swap signature sits at the end of the first page, so up to 64 KiB is read to allow
        // for large pages; a smaller partition is read to its end.
        std::vector<std::uint8_t> head(std::size_t(std::min<std::uint64_t>(part.size, 128) * 512));
        if (!m_disk.readAt(head.data(), head.size(), part.start * 512, &m_error))
            return false;
        if (auto h = parseSwapHeader(head.data(), head.size(), part.size * 512, &why)) {
            // Only the header: the rest of a swap area means nothing after a restart.
            s.contentType = kTypeSwap;
            facts.kind = SegmentFacts::kSwap;
            facts.swapPageBytes = h->pageBytes;
            // One page is stored: 4,096 bytes give the extent {0, 8}. The cluster counts below
            // still come from the full partition size, unlike those of a partition stored whole.
            p.extents = {{0, h->pageBytes / 512}};
            s.alClusterCount = storedClusterCounts(part.size);
            done = true;
        }
    }
    if (!done) {
        // Every partition stored whole says so, and why.
        if (why.empty())
            why =
                type.empty() ? "no file system found" : "a file system this program does not size";
        if (m_progress)
            m_progress->notice("partition at block " + std::to_string(part.start) + " (" +
                               (type.empty() ? "type 0x" + hexByte(part.systemId) : type) +
                               "): " + why + "; captured whole, its zero blocks skipped");
        // A GPT partition is listed whatever it holds, so it gets a listed code.
        // A dirty NTFS stays an NTFS for the console, of a fixed size.
        s.contentType = dirtyWhole ? kTypeNtfs : gpt ? kTypeWhole : kTypeRaw;
        p.fill = stream::kFillZero;
        if (!zeroScan(part.start, part.size, p.extents))
            return false;
        std::uint64_t stored = 0;
        for (const Extent& e : p.extents)
            stored += e.count;
        s.alClusterCount = storedClusterCounts(stored);
    }
    // The facts are filled in only where a reader succeeded, so a partition stored whole carries
    // the default ones and no file system layout.
    s.abEngineDataA = encodeFacts(facts);
    finishSpec(s, p.extents);
    parent.children.push_back(std::move(s));
    m_planned.push_back(std::move(p));
    return true;
}

// Covers the disk from block 0 to its end without gaps. pos is the first block not yet described;
// a partition starting beyond it gets a free segment in front. This relies on the table listing
// partitions by start block, as the first primary ends the boot area.
bool Capture::buildMbrTree(SegmentSpec& root, const MbrDisk& table) {
    std::vector<MbrPartition> primaries, logicals;
    for (const MbrPartition& p : table.partitions)
        (p.logical ? logicals : primaries).push_back(p);
    if (primaries.empty())
        return fail(m_path + ": the partition table holds no partitions");
    std::uint64_t pos = 0;
    if (primaries.front().start > 0) {
        if (!addArea(root, kTypeBootRecord, 0, primaries.front().start, true, 1))
            return false;
        pos = primaries.front().start;
    }
    for (const MbrPartition& p : primaries) {
        if (p.start > pos && !addArea(root, kTypeFree, pos, p.start - pos, false, 1))
            return false;
        if (!p.container) {
            if (!addPartition(root, p, 1))
                return false;
        } else {
            // The container is built apart and moved into the root when its children are complete.
            // It has no data section, as the children cover all its blocks.
            SegmentSpec c;
            c.nLevel = 1;
            c.contentType = kTypeContainer;
            c.bSystemID = p.systemId;
            setSegmentBlocks(c, p.start, p.size);
            c.nTableSlot = std::int16_t(p.slot);
            c.bBootable = p.bootable ? 1 : 0;
            // The container takes its number before its children take theirs, so a parent precedes
            // its contents in the numbering.
            ++m_nextIndex;
            std::uint64_t inner = p.start;
            for (const MbrPartition& l : logicals) {
                if (l.ebr > inner && !addArea(c, kTypeFree, inner, l.ebr - inner, false, 2))
                    return false;
                // The blocks from the EBR to its logical partition are stored as one area. With
                // the EBR at 4096 and the partition at 6144 for 10,000 blocks, the area holds
                // 2,048 blocks and inner moves on to 16144.
                if (!addArea(c, kTypePartitionTable, l.ebr, l.start - l.ebr, true, 2) ||
                    !addPartition(c, l, 2))
                    return false;
                inner = l.start + l.size;
            }
            if (p.start + p.size > inner &&
                !addArea(c, kTypeFree, inner, p.start + p.size - inner, false, 2))
                return false;
            root.children.push_back(std::move(c));
        }
        pos = p.start + p.size;
    }
    if (table.sizeBlocks > pos && !addArea(root, kTypeFree, pos, table.sizeBlocks - pos, false, 1))
        return false;

    return true;
}

// Describes the disk as a front area with the primary tables, the partitions with the free space
// between them, the free space up to lastUsable, and the backup area.
bool Capture::buildGptTree(SegmentSpec& root, const GptDisk& table) {
    const GptHeader& h = table.header;
    const std::uint64_t diskBlocks = m_disk.sizeBytes() / 512;
    if (table.partitions.empty())
        return fail(m_path + ": the GPT holds no partitions");
    // The front area below is stored from block 0 to the first partition, so the entry array must
    // start right behind the header and end before that partition; 32 blocks from block 2 end at
    // 34.
    if (h.entriesLba != 2 || 2 + h.entryBlocks() > table.partitions.front().firstLba)
        return fail(m_path + ": the primary GPT entries do not follow its header, which this "
                             "program cannot capture");
    // Leaves at least one block for the backup area, whose size is computed without sign at the
    // end of this method.
    if (h.lastUsable >= diskBlocks - 1)
        return fail(m_path + ": the GPT leaves no room for its backup");
    // The blocks before the first partition: protective MBR, header,
    // entries and whatever a boot loader keeps behind them.
    if (!addArea(root, kTypeGptHeader, 0, table.partitions.front().firstLba, true, 1))
        return false;
    std::uint64_t pos = table.partitions.front().firstLba;
    for (const GptEntry& e : table.partitions) {
        if (e.firstLba > pos && !addArea(root, kTypeFree, pos, e.firstLba - pos, false, 1))
            return false;
        // The entry is recast as an MbrPartition so that addPartition serves both kinds of table;
        // the GUIDs travel separately through the pointer to e.
        MbrPartition p;
        p.slot = int(e.index);
        p.systemId = gptTypeOf(e.typeGuid).systemId;
        p.bootable = (e.attributes & 4) != 0; // legacy BIOS bootable
        p.start = e.firstLba;
        p.size = e.sizeBlocks();
        if (!addPartition(root, p, 1, &e))
            return false;
        pos = e.lastLba + 1;
    }
    if (h.lastUsable + 1 > pos && !addArea(root, kTypeFree, pos, h.lastUsable + 1 - pos, false, 1))
        return false;
    // The backup is made afresh at the target's end, so nothing of it is stored.
    return addArea(root, kTypeGptBackup, h.lastUsable + 1, diskBlocks - h.lastUsable - 1, false, 1);
}

// Works in two phases: it opens the disk and plans all segments, then writes the stream. Errors in
// the table or a file system therefore show before output begins. result is filled in only after
// the writer has finished.
bool Capture::run(ByteSink& out, const CaptureOptions& options, CaptureResult& result) {
    if (!m_disk.open(m_path, false, &m_error))
        return false;
    const std::uint64_t diskBlocks = m_disk.sizeBytes() / 512;
    std::uint8_t boot[512];
    if (diskBlocks == 0 || !m_disk.readAt(boot, 512, 0, &m_error))
        return fail(m_path + ": cannot read the first block");
    std::optional<MbrDisk> table;
    std::optional<GptDisk> gpt;
    // A protective entry commits the capture to the GPT: if the GPT is refused the capture fails,
    // and the MBR is not tried in its place.
    if (hasProtectiveEntry(boot)) {
        std::string why;
        gpt = readGpt(
            diskBlocks,
            [&](std::uint8_t* out, std::uint64_t lba, std::uint64_t count, std::string* e) {
                return m_disk.readAt(out, std::size_t(count * 512), lba * 512, e);
            },
            &why);
        if (!gpt)
            return fail(m_path + ": " + why);
    } else {
        table = readPartitionTable(m_path, m_disk, &m_error);
        if (!table)
            return false;
    }
    if (options.description.size() > 511)
        return fail("the description is longer than 511 bytes");

    ImageSpec image;
    image.description = options.description;
    image.compressionType = 2;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    image.tmCreated = {tm.tm_sec,  tm.tm_min,  tm.tm_hour, tm.tm_mday, tm.tm_mon,
                       tm.tm_year, tm.tm_wday, tm.tm_yday, tm.tm_isdst};
    std::memcpy(image.szTag.data(), "OBRIX", 5);
    const unsigned heads = m_disk.heads(), spt = m_disk.sectorsPerTrack();
    image.geometry.numHead = std::uint16_t(heads);
    image.geometry.numSectors = std::uint16_t(spt);
    // Whole cylinders, capped at what 16 bits hold: 2,000,000 blocks with 255 heads and 63 sectors
    // give 2,000,000 / 16,065 = 124.
    image.geometry.numCylinders =
        std::uint16_t(std::min<std::uint64_t>(diskBlocks / (heads * spt), 65535));
    SegmentSpec& root = image.root;
    root.nLevel = 0;
    root.contentType = kTypeContainer;
    setSegmentBlocks(root, 0, diskBlocks);

    if (gpt) {
        root.bSystemID = kGptDiskSystemId;
        if (!buildGptTree(root, *gpt))
            return false;
    } else if (!buildMbrTree(root, *table)) {
        return false;
    }

    std::uint64_t total = 0;
    for (const Planned& p : m_planned)
        for (const Extent& e : p.extents)
            total += e.count;
    // The root holds the full 64-bit total, low half first: 2^32 + 5 blocks become 5 and 1. It has
    // to be set before serializeImage writes the tree out.
    root.dwEngineValueA = std::uint32_t(total);
    root.dwEngineValueB = std::uint32_t(total >> 32);

    std::string error;
    std::optional<std::string> leading = serializeImage(image, &error);
    if (!leading)
        return fail(error);
    StreamEncoding encoding;
    encoding.level = options.level;
    encoding.chunkBlocks = options.chunkBlocks;
    ImageStreamWriter writer(out, options.threads ? options.threads : TaskPool::defaultThreads(),
                             encoding);
    // The stream has a fixed order: the serialized tree, the number of sections, then the sections
    // themselves.
    if (!writer.writeLeadingPart(*leading) || !writer.beginData(std::uint32_t(m_planned.size())))
        return fail(writer.error());
    if (m_progress)
        m_progress->start("capture", total * 512);
    std::vector<std::uint8_t> buf(kReadBytes);
    std::uint64_t done = 0;
    // The blocks are read from the source here, after planning, even those zeroScan has already
    // seen. The source must not change in between, or the extents no longer match its contents.
    for (const Planned& p : m_planned) {
        SectionHeader h;
        h.segmentIndex = std::uint16_t(p.index);
        h.fill = p.fill;
        h.extents = p.extents;
        h.sizeInBlocks = p.size;
        if (!writer.beginSection(h))
            return fail(writer.error());
        for (const Extent& e : p.extents) {
            for (std::uint64_t b = 0; b < e.count;) {
                if (cancelled())
                    return fail("interrupted");
                // An extent is copied in reads of at most 2,048 blocks, so one of 5,000 takes
                // 2,048, 2,048 and 904. Cancelling takes effect between reads.
                const std::uint64_t n = std::min<std::uint64_t>(e.count - b, kReadBytes / 512);
                if (!m_disk.readAt(buf.data(), std::size_t(n * 512), (p.start + e.start + b) * 512,
                                   &m_error))
                    return false;
                if (!writer.addData(buf.data(), std::size_t(n * 512)))
                    return fail(writer.error());
                b += n;
                done += n * 512;
                if (m_progress)
                    m_progress->update(done);
            }
        }
        if (!writer.endSection())
            return fail(writer.error());
    }
    if (!writer.finish())
        return fail(writer.error());
    // Taken after finish, so the byte count includes what finishing wrote.
    result.storedBytes = total * 512;
    result.imageBytes = writer.bytesWritten();
    result.chunksFailedCheck = writer.chunksFailedCheck();
    return true;
}

} // namespace

// Reports the end to progress on success and failure alike, after the error text has been copied
// out of the capture.
CaptureResult captureDisk(const std::string& sourcePath, ByteSink& out,
                          const CaptureOptions& options, Progress* progress,
                          const std::atomic<bool>* cancel) {
    CaptureResult result;
    Capture capture(sourcePath, progress, cancel, options.wholeDirty);
    result.ok = capture.run(out, options, result);
    if (!result.ok)
        result.error = capture.error();
    if (progress)
        progress->finish(result.ok);
    return result;
}

// The capture goes to a temporary file that takes the final name only when complete, so a failure
// leaves a file already at outputPath as it was.
CaptureResult captureDiskToFile(const std::string& sourcePath, const std::string& outputPath,
                                const CaptureOptions& options, Progress* progress,
                                const std::atomic<bool>* cancel) {
    // Standard output has no name to swap, so the stream goes out directly, and what was written
    // before a failure stays written.
    if (outputPath == "-") {
        FdSink sink(STDOUT_FILENO, cancel);
        return captureDisk(sourcePath, sink, options, progress, cancel);
    }
    CaptureResult result;
    const std::filesystem::path target(outputPath);
    std::filesystem::path dir = target.parent_path();
    if (dir.empty())
        dir = ".";
    // The temporary file sits in the target's directory because rename works only within one file
    // system. For disk.img the template is ./.disk.img.XXXXXX, and mkostemp writes the real name
    // over it in place.
    std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        result.error = outputPath + ": cannot create a temporary file: " + std::strerror(errno);
        return result;
    }
    // umask can be read only by setting it, so the old value is put back at once. mkostemp creates
    // the file for its owner alone; with a mask of 022 this widens it to the usual 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    {
        // The inner scope ends the sink's life before the descriptor is synced and closed.
        FdSink sink(fd, cancel);
        result = captureDisk(sourcePath, sink, options, progress, cancel);
    }
    // Synced before the rename, so that after a crash the final name does not stand for data that
    // never reached the disk.
    if (result.ok && ::fsync(fd) != 0) {
        result.ok = false;
        result.error = outputPath + ": " + std::strerror(errno);
    }
    // close comes first in the condition so that it also runs after a failed capture; its own
    // error counts only if nothing failed earlier.
    if (::close(fd) != 0 && result.ok) {
        result.ok = false;
        result.error = outputPath + ": " + std::strerror(errno);
    }
    if (result.ok && ::rename(tmpl.c_str(), outputPath.c_str()) != 0) {
        result.ok = false;
        result.error = outputPath + ": " + std::strerror(errno);
    }
    // Also reached when the rename itself failed, so no temporary file is left behind.
    if (!result.ok)
        ::unlink(tmpl.c_str());
    return result;
}

} // namespace obrix::disk
