#include "disk/ImageRestore.h"

#include "base/UniqueFd.h"
#include "disk/DiskFile.h"
#include "disk/FatVolume.h"
#include "disk/GptTable.h"
#include "disk/ImageStream.h"
#include "disk/NtfsVolume.h"
#include "disk/PartitionTable.h"
#include "disk/RestoreLayout.h"
#include "disk/ScratchFile.h"
#include "disk/SwapArea.h"
#include "disk/SystemTool.h"
#include "image/ContentType.h"
#include "image/GptTypes.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace obrix::disk {

namespace {

using Block = std::array<std::uint8_t, 512>;
constexpr std::uint64_t kWritebackBytes = 32u << 20;

// A boot sector's hidden-sector count is 32 bits; a partition beyond 2 TiB
// gets 0, "not known", rather than a wrong position.
std::uint32_t hiddenSectorsOf(std::uint64_t start) {
    return start <= UINT32_MAX ? std::uint32_t(start) : 0;
}

class Restore {
public:
    Restore(const std::string& target, const RestoreOptions& options, Progress* progress,
            const std::atomic<bool>* cancel, RestoreResult& result)
        : m_targetPath(target), m_options(options), m_progress(progress), m_cancel(cancel),
          m_result(result) {}

    bool run(ByteSource& in);

private:
    bool fail(std::string text) {
        if (m_error.empty())
            m_error = std::move(text);
        return false;
    }
    bool write(const std::uint8_t* data, std::uint64_t blocks, std::uint64_t atBlock);
    bool restoreSection(ImageStreamReader& reader, const SectionHeader& h);
    bool finishFat(int index, const std::vector<std::uint8_t>& oldFat,
                   std::vector<std::uint8_t>& reserved);
    bool holdExclusively();
    bool planOnTarget();
    bool reinstallSyslinux(int index);
    bool finishSwap(int index);
    bool resizeExt(int index, ScratchFile* scratch);
    bool resizeNtfs(int index, ScratchFile& scratch);
    bool writeTables();
    bool writeGptTables();
    void invalidateTable();

public:
    std::string m_error;

private:
    std::string m_targetPath;
    const RestoreOptions& m_options;
    Progress* m_progress;
    const std::atomic<bool>* m_cancel;
    RestoreResult& m_result;
    DiskFile m_disk;
    ImageInfo m_info;
    RestoreLayout m_layout;
    std::map<int, Block> m_tableBlocks; // block 0 of the boot record and of each EBR area
    // A GPT disk: the first blocks of its GPT area (protective MBR, header,
    // entries and what follows up to kGptHeldBlocks), written with the new
    // tables at the end.
    static constexpr std::uint64_t kGptHeldBlocks = 2 + kGptMaxEntries * 4096 / 512;
    std::vector<std::uint8_t> m_gptHeld;
    // A block device is held open with O_EXCL while it is restored: the
    // kernel then refuses it when it is mounted or in use, and keeps others
    // (mount, another restore) away until the end.
    UniqueFd m_exclusive;
    int m_gptIndex = -1;
    std::uint64_t m_done = 0;
    std::uint64_t m_unflushed = 0; // bytes written since writeback was last started
};

bool Restore::write(const std::uint8_t* data, std::uint64_t blocks, std::uint64_t atBlock) {
    if (atBlock + blocks > m_disk.sizeBytes() / 512)
        return fail("internal error: a write past the end of the target");
    m_result.targetTouched = true;
    if (!m_disk.writeAt(data, std::size_t(blocks * 512), atBlock * 512, &m_error))
        return false;
    m_result.bytesWritten += blocks * 512;
    // The disk writes while the image is still being read, instead of all
    // of it in the sync at the end.
    m_unflushed += blocks * 512;
    if (m_unflushed >= kWritebackBytes) {
        m_disk.startWriteback();
        m_unflushed = 0;
    }
    return true;
}

bool Restore::restoreSection(ImageStreamReader& reader, const SectionHeader& h) {
    const int index = h.segmentIndex;
    const Segment& seg = *m_info.segment(index);
    const PlacedSegment& place = m_layout.segments[std::size_t(index)];
    const bool holdsTable =
        seg.contentType == kTypeBootRecord || seg.contentType == kTypePartitionTable;
    const bool gptArea = seg.contentType == kTypeGptHeader;
    const std::uint64_t held = gptArea ? std::min<std::uint64_t>(place.size, kGptHeldBlocks) : 0;
    if (gptArea) {
        if (m_gptIndex >= 0 || !IsGptDisk(*m_info.pDiskSegment) || place.start != 0)
            return fail("damaged image: a misplaced GPT area");
        m_gptIndex = index;
        m_gptHeld.assign(std::size_t(held * 512), 0);
    }
    const bool fat = place.facts.kind == SegmentFacts::kFat && place.newFat;
    const bool ntfs = place.facts.kind == SegmentFacts::kNtfs;
    const FatLayout oldFat = place.facts.fat;
    const FatLayout newFat = fat ? *place.newFat : FatLayout{};
    std::vector<std::uint8_t> fatCopy(fat ? oldFat.fatBytes() : 0);
    std::vector<std::uint8_t> reserved(fat ? std::size_t(oldFat.reservedSectors) * 512 : 0);
    std::uint64_t ntfsBackup =
        ntfs ? place.facts.ntfs.totalSectors * (place.facts.ntfs.bytesPerSector / 512) : 0;
    std::map<std::uint64_t, Block> ntfsBoot; // block in the segment -> its bytes
    // An NTFS that changes size goes to a sparse scratch file first, where
    // ntfsresize sizes it; its blocks are copied to the partition afterwards.
    const bool ntfsResize = ntfs && place.size != seg.sizeInBlocks();
    // So does an ext file system that changes size on a disk-image file:
    // resize2fs cuts a regular file to the file system's new size, which on
    // the target would cut off everything behind that size.
    const bool extScratch = place.facts.kind == SegmentFacts::kExt &&
                            place.size != seg.sizeInBlocks() && !m_disk.isBlockDevice();
    ScratchFile scratch;
    if ((ntfsResize || extScratch) &&
        !scratch.create(std::max<std::uint64_t>(place.size, seg.sizeInBlocks()) * 512, &m_error))
        return false;

    // Blocks `b` (in the segment) to `b + n` from `data`, to their place.
    auto put = [&](std::uint64_t b, const std::uint8_t* data, std::uint64_t n) -> bool {
        if (b < held) {
            const std::uint64_t k = std::min<std::uint64_t>(n, held - b);
            std::memcpy(m_gptHeld.data() + b * 512, data, std::size_t(k * 512));
            b += k;
            data += k * 512;
            n -= k;
            if (n == 0)
                return true;
        }
        if (holdsTable && b == 0) {
            std::memcpy(m_tableBlocks[index].data(), data, 512);
            ++b;
            data += 512;
            if (--n == 0)
                return true;
        }
        if (ntfs) {
            for (std::uint64_t k : {std::uint64_t(0), ntfsBackup})
                if (k >= b && k < b + n)
                    std::memcpy(ntfsBoot[k].data(), data + (k - b) * 512, 512);
        }
        if (ntfsResize || extScratch)
            return scratch.writeAt(data, n * 512, b * 512, &m_error);
        if (!fat)
            return write(data, n, place.start + b);
        while (n > 0) {
            std::uint64_t take = n;
            if (b < oldFat.reservedSectors) {
                take = std::min<std::uint64_t>(n, oldFat.reservedSectors - b);
                std::memcpy(reserved.data() + b * 512, data, take * 512);
            } else if (b < oldFat.rootStart()) {
                take = std::min<std::uint64_t>(n, oldFat.rootStart() - b);
                const std::uint64_t rel = b - oldFat.fatStart();
                // The first copy is kept to build the new FAT from; the others are the same.
                if (rel < oldFat.fatSectors) {
                    const std::uint64_t k = std::min<std::uint64_t>(take, oldFat.fatSectors - rel);
                    std::memcpy(fatCopy.data() + rel * 512, data, k * 512);
                }
            } else if (b < oldFat.dataStart()) {
                take = std::min<std::uint64_t>(n, oldFat.dataStart() - b);
                if (!write(data, take, place.start + newFat.rootStart() + (b - oldFat.rootStart())))
                    return false;
            } else {
                const std::uint64_t nb = b - oldFat.dataStart() + newFat.dataStart();
                if (nb + take > newFat.totalSectors && nb + take > place.size)
                    return fail("damaged image: FAT data beyond the clusters in use");
                if (!write(data, take, place.start + nb))
                    return false;
            }
            b += take;
            data += take * 512;
            n -= take;
        }
        return true;
    };

    std::size_t ext = 0;
    std::uint64_t inExt = 0;
    std::uint64_t first = 0;
    std::vector<std::uint8_t> data;
    while (!reader.sectionDone()) {
        if (m_cancel && m_cancel->load())
            return fail("interrupted");
        if (!reader.nextChunk(first, data))
            return fail(reader.error());
        std::uint64_t blocks = data.size() / 512;
        const std::uint8_t* p = data.data();
        while (blocks > 0) {
            if (ext >= h.extents.size())
                return fail("damaged image: more data than the section map holds");
            const Extent& e = h.extents[ext];
            const std::uint64_t take = std::min<std::uint64_t>(blocks, e.count - inExt);
            if (!put(e.start + inExt, p, take))
                return false;
            p += take * 512;
            blocks -= take;
            inExt += take;
            if (inExt == e.count) {
                ++ext;
                inExt = 0;
            }
        }
        m_done += data.size();
        if (m_progress)
            m_progress->update(m_done);
    }
    if (h.fill == stream::kFillZero) {
        // What the image skipped as zeros reads as zeros on the target.
        std::uint64_t at = holdsTable ? 1 : held;
        for (const Extent& e : h.extents) {
            if (e.start > at &&
                !m_disk.zeroRange((place.start + at) * 512, (e.start - at) * 512, &m_error))
                return false;
            at = std::max<std::uint64_t>(at, std::uint64_t(e.start) + e.count);
        }
        if (place.size > at &&
            !m_disk.zeroRange((place.start + at) * 512, (place.size - at) * 512, &m_error))
            return false;
        m_result.targetTouched = true;
    }
    if (fat) {
        if (!finishFat(index, fatCopy, reserved))
            return false;
        if (place.reinstallSyslinux)
            return reinstallSyslinux(index);
        // An image captured before capture recorded syslinux: its boot
        // sector, now in hand, tells.
        const bool syslinux =
            reserved.size() >= 512 && std::memcmp(reserved.data() + 3, "SYSLINUX", 8) == 0;
        if (!syslinux || newFat.dataStart() == oldFat.dataStart())
            return true;
        if (findSystemTool("syslinux") && findSystemTool("mdir"))
            return reinstallSyslinux(index);
        const std::string n = "partition at block " + std::to_string(place.start) +
                              ": its boot loader, syslinux, records sectors that resizing the "
                              "FAT moved, and syslinux is not installed to install it again: "
                              "the disk may not boot from it";
        m_result.notices.push_back(n);
        if (m_progress)
            m_progress->notice(n);
        return true;
    }
    // Only a partition whose size changes changes its file system: one that
    // did not fill its partition is left as it was.
    const bool resized = place.size != seg.sizeInBlocks();
    if (resized && place.facts.kind == SegmentFacts::kSwap)
        return finishSwap(index);
    if (resized && place.facts.kind == SegmentFacts::kExt)
        return resizeExt(index, extScratch ? &scratch : nullptr);
    if (ntfsResize)
        return resizeNtfs(index, scratch);
    if (ntfs) {
        for (auto& [k, block] : ntfsBoot) {
            if (!patchNtfsBootSector(block.data(), hiddenSectorsOf(place.start),
                                     m_disk.isBlockDevice() ? m_disk.heads()
                                                            : block[26] | (block[27] << 8),
                                     m_disk.isBlockDevice() ? m_disk.sectorsPerTrack()
                                                            : block[24] | (block[25] << 8)))
                continue;
            if (!write(block.data(), 1, place.start + k))
                return false;
        }
    }
    return true;
}

bool Restore::finishFat(int index, const std::vector<std::uint8_t>& oldFatCopy,
                        std::vector<std::uint8_t>& reserved) {
    const PlacedSegment& place = m_layout.segments[std::size_t(index)];
    const FatLayout& o = place.facts.fat;
    const FatLayout& n = *place.newFat;
    // The boot sector that came with the data must be the one capture described.
    std::string why;
    const std::optional<FatLayout> seen =
        parseFatBootSector(reserved.data(), m_info.segment(index)->sizeInBlocks(), &why);
    if (!seen || seen->fatSectors != o.fatSectors || seen->clusterCount != o.clusterCount ||
        seen->reservedSectors != o.reservedSectors || seen->numFats != o.numFats ||
        seen->fatBits != o.fatBits)
        return fail("damaged image: the FAT boot sector differs from the image's description");
    std::uint32_t freeClusters = 0;
    const std::vector<std::uint8_t> fat = resizedFat(oldFatCopy, o, n, &freeClusters);
    for (std::uint32_t k = 0; k < n.numFats; ++k)
        if (!write(fat.data(), n.fatSectors,
                   place.start + n.fatStart() + std::uint64_t(k) * n.fatSectors))
            return false;
    auto patchBoot = [&](std::uint8_t* bs) {
        const unsigned heads =
            m_disk.isBlockDevice() ? m_disk.heads() : unsigned(bs[26] | (bs[27] << 8));
        const unsigned spt =
            m_disk.isBlockDevice() ? m_disk.sectorsPerTrack() : unsigned(bs[24] | (bs[25] << 8));
        patchFatBootSector(bs, n, hiddenSectorsOf(place.start), heads, spt);
    };
    // A file system restored to its own place and size keeps its boot
    // sectors as captured.
    const bool same = place.start == m_info.segment(index)->startBlock() &&
                      n.totalSectors == o.totalSectors && n.fatSectors == o.fatSectors &&
                      n.clusterCount == o.clusterCount;
    if (!same)
        patchBoot(reserved.data());
    if (!same && n.fatBits == 32) {
        if (n.backupBootSector && n.backupBootSector < n.reservedSectors)
            patchBoot(reserved.data() + std::size_t(n.backupBootSector) * 512);
        for (std::uint32_t s : {n.fsInfoSector, n.backupBootSector ? n.backupBootSector + 1 : 0u})
            if (s && s < n.reservedSectors)
                patchFsInfo(reserved.data() + std::size_t(s) * 512, freeClusters);
    }
    if (!write(reserved.data(), n.reservedSectors, place.start))
        return false;
    // Read the new FAT and boot sector back: the file system must describe
    // itself as planned.
    std::vector<std::uint8_t> back(fat.size());
    if (!m_disk.readAt(back.data(), back.size(), (place.start + n.fatStart()) * 512, &m_error))
        return false;
    if (back != fat)
        return fail("the rebuilt FAT does not read back as written");
    std::uint8_t check[512];
    if (!m_disk.readAt(check, 512, place.start * 512, &m_error))
        return false;
    const std::optional<FatLayout> boot = parseFatBootSector(check, place.size, &why);
    if (!boot || boot->clusterCount != n.clusterCount || boot->fatBits != n.fatBits)
        return fail("the rebuilt FAT file system does not check: " + why);
    return true;
}

// The ext file system, restored at its captured size from the partition's
// new start, checked and then grown or shrunk to the partition by
// e2fsprogs' own tools. A shrink moves the blocks behind the new end inside
// it; the partitions after it are written afterwards.
bool Restore::resizeExt(int index, ScratchFile* scratch) {
    const PlacedSegment& place = m_layout.segments[std::size_t(index)];
    if (!(scratch ? scratch->sync(&m_error) : m_disk.sync(&m_error)))
        return false;
    const std::string where =
        scratch ? scratch->path() : "/dev/fd/3?offset=" + std::to_string(place.start * 512);
    const int fd = scratch ? -1 : m_disk.fd();
    const std::string name = "partition at block " + std::to_string(place.start);
    auto tail = [](const std::string& out) {
        return out.size() > 400 ? out.substr(out.size() - 400) : out;
    };
    const ToolResult check = runSystemTool({"e2fsck", "-f", "-y", where}, fd);
    // 1 and 2: errors corrected.
    if (!check.started || check.exitCode < 0 || check.exitCode > 2)
        return fail(name +
                    ": e2fsck could not check the restored ext file system: " + tail(check.output));
    const std::uint64_t blocks = place.size / place.facts.ext.sectorsPerBlock();
    const ToolResult resize = runSystemTool({"resize2fs", where, std::to_string(blocks)}, fd);
    if (!resize.started || resize.exitCode != 0)
        return fail(name + ": resize2fs could not resize the ext file system to " +
                    std::to_string(blocks) + " blocks: " + tail(resize.output));
    if (scratch) {
        // Holes of the scratch file are zeros the tools wrote as holes or
        // never wrote: zeros (holes) on the target too.
        if (!scratch->copyTo(m_disk, place.start * 512, place.size * 512, &m_error, true))
            return false;
        m_result.targetTouched = true;
        m_result.bytesWritten += place.size * 512;
    }
    if (m_progress)
        m_progress->notice(name + ": the ext file system resized from " +
                           std::to_string(place.facts.ext.blockCount) + " to " +
                           std::to_string(blocks) + " blocks");
    return true;
}

// The NTFS in its scratch file, checked (--no-action) and resized by
// ntfsresize, found consistent by ntfsfix -n and only then its dirty flag
// (which ntfsresize sets, and which makes ntfs-3g refuse the volume)
// cleared; then copied to the partition with its boot sectors' hidden-
// sector count set to the partition's start.
bool Restore::resizeNtfs(int index, ScratchFile& scratch) {
    const PlacedSegment& place = m_layout.segments[std::size_t(index)];
    const std::string name = "partition at block " + std::to_string(place.start);
    const std::string bytes = std::to_string(place.size * 512);
    auto tail = [](const std::string& out) {
        return out.size() > 400 ? out.substr(out.size() - 400) : out;
    };
    if (!scratch.sync(&m_error))
        return false;
    struct Step {
        std::vector<std::string> argv;
        const char* what;
    } steps[] = {
        {{"ntfsresize", "--no-action", "--force", "-s", bytes, scratch.path()},
         "a test run of ntfsresize"},
        {{"ntfsresize", "--force", "-s", bytes, scratch.path()}, "ntfsresize"},
        {{"ntfsfix", "-n", scratch.path()}, "ntfsfix -n (the resized volume is not consistent)"},
        {{"ntfsfix", "-d", scratch.path()}, "ntfsfix -d"},
    };
    for (const Step& step : steps) {
        const ToolResult r = runSystemTool(step.argv);
        if (!r.started || r.exitCode != 0)
            return fail(name + ": " + step.what + " failed: " + tail(r.output));
        // A shrunk volume's file ends with it, so that its backup boot
        // sector is the file's last block, where the checks look.
        if (step.argv[1] == "--force" && !scratch.truncate(place.size * 512, &m_error))
            return false;
    }
    if (!scratch.copyTo(m_disk, place.start * 512, place.size * 512, &m_error))
        return false;
    m_result.targetTouched = true;
    m_result.bytesWritten += place.size * 512;
    Block boot{};
    if (!m_disk.readAt(boot.data(), 512, place.start * 512, &m_error))
        return false;
    std::string why;
    const std::optional<NtfsLayout> l = parseNtfsBootSector(boot.data(), place.size, &why);
    if (!l)
        return fail(name + ": the resized NTFS does not check: " + why);
    // The backup boot sector: behind the volume, which ntfsresize ends on a
    // cluster, or in the partition's last block, where ntfsresize puts it.
    const std::uint64_t backup = l->totalSectors * (l->bytesPerSector / 512);
    const std::uint64_t last = place.size - 1;
    for (std::uint64_t k : {std::uint64_t(0), backup, last}) { // patching twice is harmless
        if (k >= place.size || !m_disk.readAt(boot.data(), 512, (place.start + k) * 512, &m_error))
            continue;
        const unsigned heads = m_disk.isBlockDevice() ? m_disk.heads() : boot[26] | (boot[27] << 8);
        const unsigned spt =
            m_disk.isBlockDevice() ? m_disk.sectorsPerTrack() : boot[24] | (boot[25] << 8);
        if (patchNtfsBootSector(boot.data(), hiddenSectorsOf(place.start), heads, spt) &&
            !write(boot.data(), 1, place.start + k))
            return false;
    }
    if (m_progress)
        m_progress->notice(name + ": the NTFS volume resized to " +
                           std::to_string(place.size / 2048) + " MB");
    return true;
}

// syslinux's own installer on the restored FAT, through the target's open
// descriptor (no path of ours reaches a shell or the tools' option parsing):
// it writes ldlinux.sys (and ldlinux.c32) afresh into the directory the old
// one is in and records its new sectors in the boot sector.
bool Restore::reinstallSyslinux(int index) {
    const PlacedSegment& place = m_layout.segments[std::size_t(index)];
    const std::string name = "partition at block " + std::to_string(place.start);
    if (!m_disk.sync(&m_error))
        return false;
    const std::string offset = std::to_string(place.start * 512);
    const std::string image = "/dev/fd/3@@" + offset;
    std::string directory;
    for (const char* d : {"/", "/syslinux/", "/boot/syslinux/", "/boot/"}) {
        const ToolResult r = runSystemTool(
            {"mdir", "-b", "-i", image, std::string("::") + d + "ldlinux.sys"}, m_disk.fd());
        if (r.started && r.exitCode == 0) {
            directory = d;
            break;
        }
    }
    std::vector<std::string> argv{"syslinux", "--install", "--offset", offset};
    if (!directory.empty() && directory != "/") {
        argv.push_back("--directory");
        argv.push_back(directory);
    }
    argv.push_back("/dev/fd/3");
    const ToolResult r = runSystemTool(argv, m_disk.fd());
    if (!r.started || r.exitCode != 0)
        return fail(name + ": syslinux --install failed: " +
                    (r.output.size() > 400 ? r.output.substr(r.output.size() - 400) : r.output));
    m_result.targetTouched = true;
    const std::string done =
        name + ": syslinux installed again" +
        (directory.empty() ? std::string(" (no ldlinux.sys found; in /)") : " in " + directory);
    m_result.notices.push_back(done);
    if (m_progress)
        m_progress->notice(done);
    return true;
}

bool Restore::holdExclusively() {
    m_exclusive.reset(::open(m_targetPath.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC | O_NONBLOCK));
    if (m_exclusive)
        return true;
    if (errno == EBUSY)
        return fail(m_targetPath +
                    ": the target is in use (mounted, or opened by another program); nothing "
                    "was written");
    return fail(m_targetPath + ": cannot open the target exclusively: " + std::strerror(errno) +
                "; nothing was written");
}

// A fresh swap header for the partition's size, with the captured label and UUID.
bool Restore::finishSwap(int index) {
    const PlacedSegment& place = m_layout.segments[std::size_t(index)];
    const std::uint32_t page = place.facts.swapPageBytes;
    std::vector<std::uint8_t> head(page);
    if (!m_disk.readAt(head.data(), head.size(), place.start * 512, &m_error))
        return false;
    std::string why;
    const std::optional<SwapHeader> h = parseSwapHeader(
        head.data(), head.size(), m_info.segment(index)->sizeInBlocks() * 512, &why);
    if (!h || h->pageBytes != page)
        return fail("damaged image: the swap header differs from the image's description");
    const std::optional<std::vector<std::uint8_t>> fresh = makeSwapHeader(*h, place.size * 512);
    if (!fresh)
        return fail("internal error: a swap partition below ten pages");
    return write(fresh->data(), fresh->size() / 512, place.start);
}

bool Restore::writeGptTables() {
    if (m_gptIndex < 0 || m_gptHeld.size() < 2 * 512)
        return fail("damaged image: the GPT area holds no table");
    const std::uint64_t target = m_disk.sizeBytes() / 512;
    const std::uint64_t imaged = m_info.pDiskSegment->sizeInBlocks();
    // The captured table, checked as capture checked it: the image must agree with itself.
    std::string why;
    std::optional<GptHeader> h = parseGptHeader(m_gptHeld.data() + 512, imaged, "captured", &why);
    if (!h || h->entriesLba != 2 || (2 + h->entryBlocks()) * 512 > m_gptHeld.size())
        return fail("damaged image: " + (h ? std::string("the captured GPT entries do not follow "
                                                         "its header")
                                           : why));
    std::vector<std::uint8_t> bytes(
        m_gptHeld.begin() + 1024, m_gptHeld.begin() + std::ptrdiff_t((2 + h->entryBlocks()) * 512));
    std::optional<std::vector<GptEntry>> entries = parseGptEntries(bytes, *h, "captured", &why);
    if (!entries)
        return fail("damaged image: " + why);
    // Each partition segment names its entry; each entry takes its new place.
    std::size_t matched = 0;
    for (int i = 1; i < m_info.segmentCount(); ++i) {
        const Segment& s = *m_info.segment(i);
        if (!IsListedType(s.contentType))
            continue;
        const PlacedSegment& p = m_layout.segments[std::size_t(i)];
        auto e = std::find_if(entries->begin(), entries->end(), [&](const GptEntry& g) {
            return std::int64_t(g.index) == s.nTableSlot;
        });
        if (e == entries->end() || e->firstLba != s.startBlock() ||
            e->sizeBlocks() != s.sizeInBlocks() ||
            std::memcmp(e->typeGuid.data(), s.abEngineDataB.data(), 16) != 0 ||
            std::memcmp(e->uniqueGuid.data(), s.abEngineDataB.data() + 16, 16) != 0)
            return fail("damaged image: segment " + std::to_string(i) +
                        " does not match its GPT entry");
        e->firstLba = p.start;
        e->lastLba = p.start + p.size - 1;
        ++matched;
    }
    if (matched != entries->size())
        return fail("damaged image: the GPT has entries without a segment");
    const GptTables t = buildGpt(*h, *entries, target);
    for (const GptEntry& e : *entries)
        if (e.firstLba < h->firstUsable || e.lastLba >= t.backupEntriesLba)
            return fail("internal error: a partition outside the target's usable area");
    Block mbr{};
    std::memcpy(mbr.data(), m_gptHeld.data(), 512);
    writeProtectiveMbr(mbr.data(), target);
    const std::uint64_t tableEnd = 2 + h->entryBlocks();
    const std::uint64_t heldBlocks = m_gptHeld.size() / 512;
    // What follows the entries in the area goes back as captured.
    if (heldBlocks > tableEnd &&
        !write(m_gptHeld.data() + tableEnd * 512, heldBlocks - tableEnd, tableEnd))
        return false;
    if (!write(t.entries.data(), t.entries.size() / 512, t.backupEntriesLba) ||
        !write(t.backupHeader.data(), 1, t.backupHeaderLba) ||
        !write(t.entries.data(), t.entries.size() / 512, t.primaryEntriesLba) ||
        !m_disk.sync(&m_error) || !write(t.primaryHeader.data(), 1, 1) || !m_disk.sync(&m_error))
        return false;
    if (!write(mbr.data(), 1, 0))
        return false;
    return m_disk.sync(&m_error);
}

bool Restore::writeTables() {
    const Segment& root = *m_info.pDiskSegment;
    if (IsGptDisk(root))
        return writeGptTables();
    std::map<const Segment*, int> indexOf;
    for (int i = 0; i < m_info.segmentCount(); ++i)
        indexOf[m_info.segment(i)] = i;
    const unsigned heads = m_disk.heads(), spt = m_disk.sectorsPerTrack();
    Block mbr{};
    int bootIndex = -1;
    std::array<TableEntry, 4> primary{};
    for (int k = 0; k < root.children.count(); ++k) {
        const Segment& s = *root.children[k];
        const int i = indexOf[&s];
        const PlacedSegment& p = m_layout.segments[std::size_t(i)];
        if (s.contentType == kTypeBootRecord && s.startBlock() == 0)
            bootIndex = i;
        if (s.nTableSlot < 0 || s.nTableSlot > 3 || !p.placed)
            continue;
        primary[std::size_t(s.nTableSlot)] = {s.bSystemID, s.bBootable != 0, p.start, p.size,
                                              p.start};
        if (s.contentType != kContentContainer)
            continue;
        // The chain of extended boot records: each EBR area and the logical after it.
        std::vector<std::pair<int, int>> pairs;
        for (int c = 0; c + 1 < s.children.count(); ++c)
            if (s.children[c]->contentType == kTypePartitionTable)
                pairs.emplace_back(indexOf[s.children[c]], indexOf[s.children[c + 1]]);
        for (std::size_t q = 0; q < pairs.size(); ++q) {
            const PlacedSegment& ebr = m_layout.segments[std::size_t(pairs[q].first)];
            const PlacedSegment& part = m_layout.segments[std::size_t(pairs[q].second)];
            const Segment& ps = *m_info.segment(pairs[q].second);
            Block b = m_tableBlocks.count(pairs[q].first) ? m_tableBlocks[pairs[q].first] : Block{};
            std::array<TableEntry, 4> e{};
            e[0] = {ps.bSystemID, ps.bBootable != 0, part.start - ebr.start, part.size, part.start};
            if (q + 1 < pairs.size()) {
                const PlacedSegment& nextEbr = m_layout.segments[std::size_t(pairs[q + 1].first)];
                const PlacedSegment& nextPart = m_layout.segments[std::size_t(pairs[q + 1].second)];
                e[1] = {0x05, false, nextEbr.start - p.start,
                        nextPart.start + nextPart.size - nextEbr.start, nextEbr.start};
            }
            writeTableEntries(b.data(), e, heads, spt);
            if (!write(b.data(), 1, ebr.start))
                return false;
        }
    }
    if (bootIndex >= 0 && m_tableBlocks.count(bootIndex))
        mbr = m_tableBlocks[bootIndex];
    writeTableEntries(mbr.data(), primary, heads, spt);
    if (!m_disk.sync(&m_error))
        return false;
    if (!write(mbr.data(), 1, 0))
        return false;
    return m_disk.sync(&m_error);
}

void Restore::invalidateTable() {
    if (!m_result.targetTouched || m_disk.fd() < 0)
        return;
    Block b{};
    std::string ignored;
    if (!m_disk.readAt(b.data(), 512, 0, &ignored))
        b.fill(0);
    std::memset(b.data() + 446, 0, 66); // entries and signature
    // Only a table that was really cleared is reported as invalidated.
    m_result.tableInvalidated = m_disk.writeAt(b.data(), 512, 0, &ignored);
    // A GPT's headers, the primary and the one at the end, go too.
    const std::uint64_t last = m_disk.sizeBytes() / 512 - 1;
    for (std::uint64_t at : {std::uint64_t(1), last}) {
        Block h{};
        if (at > 0 && m_disk.readAt(h.data(), 512, at * 512, &ignored) &&
            std::memcmp(h.data(), "EFI PART", 8) == 0) {
            h.fill(0);
            m_disk.writeAt(h.data(), 512, at * 512, &ignored);
        }
    }
    if (!m_disk.sync(&ignored))
        m_result.tableInvalidated = false;
}

// Where everything goes on this target, refused before the first write; the
// plan's notices are shown as the restore starts.
bool Restore::planOnTarget() {
    std::string error;
    std::optional<RestoreLayout> layout =
        planRestore(m_info, m_disk.sizeBytes() / 512, m_options.plan, &error);
    if (!layout)
        return fail(m_targetPath + ": " + error);
    m_layout = std::move(*layout);
    for (const std::string& n : m_layout.notices) {
        m_result.notices.push_back(n);
        if (m_progress)
            m_progress->notice(n);
    }
    return true;
}

bool Restore::run(ByteSource& in) {
    ImageStreamReader reader(in, m_options.threads ? m_options.threads : TaskPool::defaultThreads(),
                             m_cancel);
    DescriptionBlock description{};
    if (!reader.readLeadingPart(m_info, description))
        return fail(reader.error());
    if (!m_disk.open(m_targetPath, true, &m_error))
        return false;
    if (m_disk.isBlockDevice() && !holdExclusively())
        return false;
    if (m_disk.sizeBytes() < 512)
        return fail(m_targetPath + ": the target is empty");
    if (!planOnTarget())
        return false;
    const std::uint64_t total = (std::uint64_t(m_info.pDiskSegment->dwEngineValueB) << 32 |
                                 m_info.pDiskSegment->dwEngineValueA) *
                                512;
    if (m_progress)
        m_progress->start("restore", total);
    // The old table goes first: should the restore be cut off by anything
    // (power, SIGKILL), no table points into half-written data.
    m_result.targetTouched = true;
    invalidateTable();
    bool ok = true;
    SectionHeader h;
    std::map<int, std::uint64_t> storedSeen; // segment -> blocks its section stores
    while (ok && reader.nextSection(h)) {
        std::uint64_t stored = 0;
        for (const Extent& e : h.extents)
            stored += e.count;
        storedSeen[h.segmentIndex] = stored;
        ok = restoreSection(reader, h);
    }
    // A damaged stream is named first, not the sections it ended before.
    if (ok && !reader.error().empty())
        ok = fail(reader.error());
    // The image must agree with itself: every segment with contents (all but
    // free space, containers and the GPT backup) has a section, and where
    // its record counts its stored blocks, the section holds that many.
    for (int i = 1; ok && i < m_info.segmentCount(); ++i) {
        const Segment& s = *m_info.segment(i);
        const auto seen = storedSeen.find(i);
        const bool needsData = s.contentType != kContentFree &&
                               s.contentType != kContentContainer &&
                               s.contentType != kTypeGptBackup;
        if (needsData && seen == storedSeen.end())
            ok = fail("damaged image: segment " + std::to_string(i) + " has no data");
        else if (seen != storedSeen.end() && s.dwEngineValueA != 0 &&
                 std::uint64_t(s.dwEngineValueA) !=
                     std::min<std::uint64_t>(seen->second, UINT32_MAX))
            ok = fail("damaged image: segment " + std::to_string(i) + " records " +
                      std::to_string(s.dwEngineValueA) + " stored blocks, its data holds " +
                      std::to_string(seen->second));
    }
    if (ok && !reader.finish())
        ok = fail(reader.error());
    if (ok)
        ok = writeTables();
    if (ok)
        m_result.partitions = restoredPartitions(m_info, m_layout);
    m_result.bytesRead = reader.bytesRead();
    if (!ok)
        invalidateTable();
    return ok;
}

} // namespace

RestoreResult restoreImage(ByteSource& image, const std::string& targetPath,
                           const RestoreOptions& options, Progress* progress,
                           const std::atomic<bool>* cancel) {
    RestoreResult result;
    Restore restore(targetPath, options, progress, cancel, result);
    result.ok = restore.run(image);
    if (!result.ok) {
        result.error = restore.m_error;
        if (result.targetTouched && result.tableInvalidated)
            result.error += "; the target's partition table has been invalidated";
        else if (result.targetTouched)
            result.error += "; the target has been written to, and its partition table could "
                            "not be invalidated";
    }
    if (progress)
        progress->finish(result.ok);
    return result;
}

RestoreResult restoreImageFile(const std::string& imagePath, const std::string& targetPath,
                               const RestoreOptions& options, Progress* progress,
                               const std::atomic<bool>* cancel) {
    if (imagePath == "-") {
        FdSource source(STDIN_FILENO, cancel);
        return restoreImage(source, targetPath, options, progress, cancel);
    }
    const int fd = ::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        RestoreResult r;
        r.error = imagePath + ": " + std::strerror(errno);
        return r;
    }
    FdSource source(fd, cancel);
    RestoreResult r = restoreImage(source, targetPath, options, progress, cancel);
    ::close(fd);
    return r;
}

} // namespace obrix::disk
