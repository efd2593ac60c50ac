#include "disk/RestoreLayout.h"

#include "disk/SystemTool.h"
#include "image/ContentType.h"
#include "image/GptTypes.h"
#include "image/ImagePlanning.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <map>
#include <set>

namespace obrix::disk {

namespace {

constexpr std::uint64_t kAlign = 2048;

std::uint64_t alignUp(std::uint64_t v) {
    return (v + kAlign - 1) / kAlign * kAlign;
}

std::string mb(std::uint64_t blocks) {
    return std::to_string(blocks / 2048) + " MB";
}

bool refuse(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
    return false;
}

std::string partName(const Segment& root, const Segment& s, int number) {
    std::string type = PartitionTypeName(root, s, s.contentType);
    while (!type.empty() && type.back() == ' ')
        type.pop_back();
    return "partition " + std::to_string(number) + " (" + type + ")";
}

// Every placed segment but the containers lies on the target, and none
// overlaps another: a crafted image must not make one segment's data land
// inside another's.
bool placedApart(const ImageInfo& info, const RestoreLayout& out, std::uint64_t target,
                 std::string* error) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (int i = 1; i < info.segmentCount(); ++i) {
        const PlacedSegment& p = out.segments[std::size_t(i)];
        if (!p.placed || info.segment(i)->contentType == kContentContainer)
            continue;
        if (p.size == 0 || p.start > target || p.size > target - p.start)
            return refuse(error, "damaged image: segment " + std::to_string(i) +
                                     " would lie outside the target");
        spans.emplace_back(p.start, p.start + p.size);
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t k = 1; k < spans.size(); ++k)
        if (spans[k].first < spans[k - 1].second)
            return refuse(error, "damaged image: two segments would overlap on the target");
    return true;
}

bool haveSyslinux() {
    return findSystemTool("syslinux") && findSystemTool("mdir");
}

// An MBR entry holds a partition's first block and size in 32 bits: a plan
// that puts one beyond that (a target above 2 TiB) is refused, not cut.
bool fitsMbr(const ImageInfo& info, const RestoreLayout& out, std::string* error) {
    if (IsGptDisk(*info.pDiskSegment))
        return true;
    int number = 0;
    for (int i = 1; i < info.segmentCount(); ++i) {
        const Segment& s = *info.segment(i);
        const PlacedSegment& p = out.segments[std::size_t(i)];
        if (IsListedType(s.contentType))
            ++number;
        if (!p.placed || (p.start + p.size <= UINT32_MAX))
            continue;
        return refuse(error, (IsListedType(s.contentType) ? partName(*info.pDiskSegment, s, number)
                                                          : "segment " + std::to_string(i)) +
                                 " would end at block " + std::to_string(p.start + p.size) +
                                 ", beyond the 4294967295 blocks (2 TiB) an MBR partition table "
                                 "addresses");
    }
    return true;
}

// planRestore in stages, each a member of RestorePlanner below: the image's
// partitions as captured are read and checked first, then either kept in
// their places or the set's plan is applied and the partitions placed by
// it, the result is checked as a whole, and only then is the layout handed
// out. A stage that refuses ends the plan with its message, and the restore
// writes nothing.
class RestorePlanner {
public:
    RestorePlanner(const ImageInfo& info, std::uint64_t target, std::string* error)
        : m_info(info), m_root(*info.pDiskSegment), m_target(target), m_error(error) {}

    // The captured tree, checked, with every segment at its captured place.
    bool readImagePartitions();
    // Without a plan: every segment keeps its captured place and size.
    bool keepCapturedPlaces();
    // With one: the size each listed partition gets on this target.
    bool applySetPlan(const CImageRef& plan);
    // The partitions one after the other, at the sizes the plan gave them.
    bool placePartitions();
    // What each partition gets, and why, for the plan's output.
    void describePlannedSizes(const CImageRef& plan);
    // Each file system must fit the size it gets.
    bool checkFileSystemsFit();
    // The whole layout: nothing overlaps, everything lies on the target
    // and in what its partition table can address.
    bool checkPlacement();
    RestoreLayout takeLayout() { return std::move(m_out); }

private:
    bool fail(std::string text) { return refuse(m_error, std::move(text)); }
    // The segment list is made from the tree, so every segment of the tree
    // is in it; one that were not would count as the disk.
    int indexOf(const Segment& s) const {
        const auto it = m_indexOf.find(&s);
        return it != m_indexOf.end() ? it->second : 0;
    }
    PlacedSegment& placed(int index) { return m_out.segments[std::size_t(index)]; }

    bool checkWholeDisk();
    bool readSegment(int index);
    bool checkGptBackup();
    bool checkContainers();
    bool readPlanLimits(const CImageRef& plan);
    bool matchPlanEntry(const PartResizeInfo& part, const CPartitionEntry* entry);
    void planPartitionSize(const PartResizeInfo& part, const CPartitionEntry& entry);
    std::uint64_t layOut();
    void placeBackup();
    void keepRecoveryAtEnd();
    bool checkFatFits(PlacedSegment& ps, const Segment& s, const std::string& name);
    bool checkExtFits(const PlacedSegment& ps, const Segment& s, const std::string& name);
    bool checkNtfsFits(const PlacedSegment& ps, const PartResizeInfo& part,
                       const std::string& name);
    bool checkSwapFits(const PlacedSegment& ps, const std::string& name);
    void markMoved();

    const ImageInfo& m_info;
    const Segment& m_root;
    const std::uint64_t m_target;
    std::string* m_error;
    RestoreLayout m_out;
    std::map<const Segment*, int> m_indexOf;
    std::uint64_t m_capturedEnd = 0; // behind the last captured segment with contents
    int m_backupIndex = -1;          // a GPT's backup area, rebuilt at the target's end
    std::uint64_t m_backupBlocks = 0;
    std::uint64_t m_room = 0; // the space partitions may take
    // The plan's stages only.
    std::vector<PartResizeInfo> m_parts;
    std::map<int, std::uint64_t> m_wanted;      // segment index -> planned blocks
    std::map<int, std::uint64_t> m_wantedFirst; // before any share gives way
    std::set<int> m_keptForLoader;              // syslinux FATs kept at their size
    int m_lastByPercent = -1;
    std::uint64_t m_end = 0; // behind the last placed partition
};

bool RestorePlanner::readImagePartitions() {
    const int count = m_info.segmentCount();
    m_out.segments.resize(std::size_t(count));
    for (int i = 0; i < count; ++i)
        m_indexOf[m_info.segment(i)] = i;
    if (!checkWholeDisk())
        return false;
    for (int i = 1; i < count; ++i)
        if (!readSegment(i))
            return false;
    return checkGptBackup() && checkContainers();
}

// The captured tree must be what capture makes: a disk, its top-level
// segments in order, containers holding the rest, every segment inside its
// parent.
bool RestorePlanner::checkWholeDisk() {
    if (m_root.contentType != kContentContainer || m_root.sizeInBlocks() == 0)
        return fail("the image does not hold a whole disk");
    return true;
}

bool RestorePlanner::readSegment(int i) {
    const Segment& s = *m_info.segment(i);
    PlacedSegment& p = placed(i);
    // Compared without adding: 64-bit fields from a file may be anything.
    if (s.sizeInBlocks() == 0 || s.sizeInBlocks() > m_root.sizeInBlocks() ||
        s.startBlock() > m_root.sizeInBlocks() - s.sizeInBlocks())
        return fail("damaged image: segment " + std::to_string(i) + " lies outside the disk");
    const std::optional<SegmentFacts> facts = decodeFacts(
        s.abEngineDataA, std::uint32_t(std::min<std::uint64_t>(s.sizeInBlocks(), UINT32_MAX)));
    if (!facts)
        return fail("damaged image: invalid file-system facts in segment " + std::to_string(i));
    p.facts = *facts;
    p.start = s.startBlock();
    p.size = s.sizeInBlocks();
    p.placed = s.contentType != kContentFree;
    if (p.facts.kind == SegmentFacts::kFat)
        p.newFat = p.facts.fat;
    if (s.contentType == kTypeGptBackup) {
        // Rebuilt at the target's own end.
        if (s.nLevel != 1 || m_backupIndex >= 0)
            return fail("damaged image: a misplaced GPT backup area");
        m_backupIndex = i;
        m_backupBlocks = p.size;
        return true;
    }
    if (p.placed && s.contentType != kContentContainer)
        m_capturedEnd = std::max(m_capturedEnd, p.start + p.size);
    return true;
}

bool RestorePlanner::checkGptBackup() {
    if (IsGptDisk(m_root) != (m_backupIndex >= 0))
        return fail("damaged image: a GPT disk must have exactly one backup area");
    if (m_target < m_backupBlocks)
        return fail("the target holds " + mb(m_target) + "; too small for the GPT");
    // A GPT's backup keeps the target's end.
    m_room = m_target - m_backupBlocks;
    return true;
}

bool RestorePlanner::checkContainers() {
    for (int i = 0; i < m_info.segmentCount(); ++i) {
        const Segment& s = *m_info.segment(i);
        for (int k = 0; k < s.children.count(); ++k) {
            const Segment& c = *s.children[k];
            if (c.startBlock() < s.startBlock() ||
                c.startBlock() + c.sizeInBlocks() > s.startBlock() + s.sizeInBlocks() ||
                (k > 0 && c.startBlock() <
                              s.children[k - 1]->startBlock() + s.children[k - 1]->sizeInBlocks()))
                return fail("damaged image: segments overlap or leave their container");
            if (c.contentType == kContentContainer && i != 0)
                return fail("the image nests containers, which cannot be restored");
        }
    }
    return true;
}

bool RestorePlanner::keepCapturedPlaces() {
    if (m_capturedEnd + m_backupBlocks > m_target)
        return fail("the target holds " + mb(m_target) + " (" + std::to_string(m_target) +
                    " blocks); the image's partitions need " + mb(m_capturedEnd + m_backupBlocks) +
                    " (" + std::to_string(m_capturedEnd + m_backupBlocks) + " blocks)");
    placeBackup();
    m_end = m_capturedEnd;
    return true;
}

void RestorePlanner::placeBackup() {
    if (m_backupIndex < 0)
        return;
    PlacedSegment& b = placed(m_backupIndex);
    b.start = m_target - m_backupBlocks;
    b.size = m_backupBlocks;
}

// The plan: one entry per listed segment, matched by partition number.
bool RestorePlanner::applySetPlan(const CImageRef& plan) {
    if (!readPlanLimits(plan))
        return false;
    for (std::size_t k = 0; k < m_parts.size(); ++k) {
        const CPartitionEntry* entry = plan.lstPartitions.at(k);
        if (!matchPlanEntry(m_parts[k], entry))
            return false;
        planPartitionSize(m_parts[k], *entry);
    }
    m_wantedFirst = m_wanted;
    return true;
}

bool RestorePlanner::readPlanLimits(const CImageRef& plan) {
    const DriveSizeSummary sizes = ComputeDriveSizes(m_info);
    if (PlanPartitions(m_info, sizes, m_parts) != 0 || m_info.segmentCount() > 255)
        return fail("the image's partitions cannot be planned");
    if (m_target < std::uint64_t(sizes.lMinDriveSizeInBlocks))
        return fail("the target holds " + mb(m_target) + "; the image needs a disk of at least " +
                    mb(std::uint64_t(sizes.lMinDriveSizeInBlocks)));
    if (plan.lstPartitions.size() != m_parts.size())
        return fail("the set's partition plan has " + std::to_string(plan.lstPartitions.size()) +
                    " partitions; the image has " + std::to_string(m_parts.size()));
    if (PercentTotal(plan) > 100)
        return fail(std::string(kMsgPercentTotalTooLarge));
    return true;
}

// The image's size of a segment as the set's MB fields hold it.
std::int32_t planMegabytes(const Segment& s) {
    return std::min<std::int32_t>(
        BlocksToMB(std::int64_t(std::min<std::uint64_t>(s.sizeInBlocks(), INT64_MAX))),
        std::numeric_limits<std::int16_t>::max());
}

bool RestorePlanner::matchPlanEntry(const PartResizeInfo& p, const CPartitionEntry* e) {
    const Segment& s = *m_info.segment(p.bSegNum);
    const std::string name = partName(m_root, s, p.nPartNum);
    if (!e || e->nPartNum != std::uint8_t(p.nPartNum) || e->bSystemID != p.bSystemID ||
        e->szType.view() != PartitionTypeName(m_root, s, p.contentType))
        return fail("the set's partition plan does not match this image at " + name);
    // A plan made for another image of the same layout is not applied.
    const std::int32_t imageMB = planMegabytes(s);
    if (e->nOrigSize != imageMB)
        return fail("the set's partition plan was made for another image: it gives " + name +
                    " an original size of " + std::to_string(e->nOrigSize) +
                    " MB, this image's is " + std::to_string(imageMB) + " MB");
    return true;
}

void RestorePlanner::planPartitionSize(const PartResizeInfo& p, const CPartitionEntry& e) {
    const Segment& s = *m_info.segment(p.bSegNum);
    const std::uint64_t old = s.sizeInBlocks();
    if (!p.bResizeable) {
        m_wanted[p.bSegNum] = old; // sized by the image alone
        return;
    }
    // syslinux records the sectors ldlinux.sys is loaded from; resized, the
    // FAT's data area moves and only syslinux itself can install the loader
    // again. Without it the partition keeps its size.
    if ((s.dwEngineValueB & kLoaderSyslinux) && !haveSyslinux()) {
        m_wanted[p.bSegNum] = old;
        m_keptForLoader.insert(p.bSegNum);
        return;
    }
    std::uint64_t blocks = e.bByPercent
                               ? m_target * e.nPercent / 100 / kAlign * kAlign
                               : std::uint64_t(std::max<std::int16_t>(e.nNewSize, 0)) * 2048;
    // A file system its own tools resize keeps its exact size where the
    // plan keeps the size the image shows (whole MB, rounded down).
    const bool toolResized = p.contentType == kTypeNtfs || p.contentType == kTypeExtFs ||
                             p.contentType == kTypeNtfs + kInContainerOffset;
    if (toolResized && !e.bByPercent && e.nNewSize == BlocksToMB(std::int64_t(old)))
        blocks = old;
    // A partition above what the set's MB fields hold (32,767 MB) shows that
    // much; planned at it, it keeps its size.
    const std::int32_t imageMB = planMegabytes(s);
    if (!e.bByPercent && e.nNewSize == imageMB &&
        imageMB == std::numeric_limits<std::int16_t>::max())
        blocks = old;
    const std::uint64_t maxBlocks = std::uint64_t(p.lMaxPartSizeInBlocks);
    if (blocks > maxBlocks) {
        m_out.notices.push_back(partName(m_root, s, p.nPartNum) + ": " + mb(blocks) +
                                " planned, limited to its maximum of " + mb(maxBlocks));
        blocks = maxBlocks;
    }
    if (e.bByPercent)
        m_lastByPercent = p.bSegNum;
    m_wanted[p.bSegNum] = blocks;
}

bool RestorePlanner::placePartitions() {
    m_end = layOut();
    if (m_end > m_room && m_lastByPercent >= 0) {
        // Shares of the target leave no room for the boot record area and
        // the alignment: the last partition sized by a share gives it up.
        const std::uint64_t over = alignUp(m_end - m_room);
        if (m_wanted[m_lastByPercent] > over) {
            m_wanted[m_lastByPercent] -= over;
            m_end = layOut();
        }
    }
    if (m_end > m_room)
        return fail("the plan needs " + mb(m_end + m_backupBlocks) + " (" +
                    std::to_string(m_end + m_backupBlocks) +
                    " blocks) on the target, which holds " + mb(m_target) + " (" +
                    std::to_string(m_target) + " blocks)");
    placeBackup();
    keepRecoveryAtEnd();
    return true;
}

// From the boot record area on, each partition aligned to 1 MiB, the logical
// ones of a container one after the other behind their boot records; where
// the last one ends.
std::uint64_t RestorePlanner::layOut() {
    auto place = [&](int i, std::uint64_t start, std::uint64_t size) {
        PlacedSegment& ps = placed(i);
        ps.start = start;
        ps.size = size;
    };
    auto plannedSize = [&](int i, const Segment& s) {
        const auto w = m_wanted.find(i);
        return w != m_wanted.end() ? w->second : s.sizeInBlocks();
    };
    std::uint64_t pos = 0;
    for (int k = 0; k < m_root.children.count(); ++k) {
        const Segment& s = *m_root.children[k];
        const int i = indexOf(s);
        if (s.contentType == kContentFree || s.contentType == kTypeGptBackup)
            continue;
        if (s.contentType == kContentBootRecord || s.contentType == kTypeGptHeader) {
            place(i, s.startBlock(), s.sizeInBlocks());
            pos = std::max(pos, s.startBlock() + s.sizeInBlocks());
            continue;
        }
        const std::uint64_t start = alignUp(pos);
        if (s.contentType != kContentContainer) {
            const std::uint64_t size = plannedSize(i, s);
            place(i, start, size);
            pos = start + size;
            continue;
        }
        std::uint64_t inner = start;
        bool first = true;
        for (int c = 0; c < s.children.count(); ++c) {
            const Segment& cs = *s.children[c];
            if (cs.contentType == kContentFree)
                continue;
            std::uint64_t cstart = inner;
            if (cs.contentType == kTypePartitionTable && !first)
                cstart = alignUp(inner);
            const int ci = indexOf(cs);
            const std::uint64_t size = plannedSize(ci, cs);
            place(ci, cstart, size);
            inner = cstart + size;
            first = false;
        }
        place(i, start, inner - start);
        pos = inner;
    }
    return pos;
}

// A Windows recovery partition that ends a GPT disk stays at the end of the
// target, where Windows expects it, at its size.
void RestorePlanner::keepRecoveryAtEnd() {
    if (!IsGptDisk(m_root) || m_parts.empty())
        return;
    const int last = m_parts.back().bSegNum;
    const Segment& ls = *m_info.segment(last);
    PlacedSegment& lp = placed(last);
    const std::uint64_t at = (m_room - lp.size) / kAlign * kAlign;
    if (PartitionTypeName(m_root, ls, ls.contentType) == "Win recovery" &&
        lp.size == ls.sizeInBlocks() && at > lp.start)
        lp.start = at;
}

void RestorePlanner::describePlannedSizes(const CImageRef& plan) {
    for (std::size_t k = 0; k < m_parts.size(); ++k) {
        const PartResizeInfo& p = m_parts[k];
        const CPartitionEntry& e = *plan.lstPartitions.at(k);
        const PlacedSegment& ps = placed(p.bSegNum);
        std::string why;
        if (m_keptForLoader.count(p.bSegNum))
            why = "its captured size: its boot loader, syslinux, records the sectors it is "
                  "loaded from, which resizing the FAT would move, and syslinux (Debian's "
                  "syslinux and mtools), which would install it again, is not installed";
        else if (!p.bResizeable)
            why = "its captured size: this file system is not resized";
        else if (e.bByPercent)
            why = std::to_string(e.nPercent) + "% of the target";
        else
            why = "the plan's fixed size";
        if (p.bResizeable && ps.size != m_wantedFirst.at(p.bSegNum))
            why += ", less what the partitions before it and the alignment take";
        m_out.notices.push_back(partName(m_root, *m_info.segment(p.bSegNum), p.nPartNum) + ": " +
                                mb(ps.size) + " (" + why + ")");
    }
}

bool RestorePlanner::checkFileSystemsFit() {
    for (const PartResizeInfo& p : m_parts) {
        PlacedSegment& ps = placed(p.bSegNum);
        const Segment& s = *m_info.segment(p.bSegNum);
        const std::string name = partName(m_root, s, p.nPartNum);
        bool fits = true;
        if (ps.facts.kind == SegmentFacts::kFat)
            fits = checkFatFits(ps, s, name);
        else if (ps.facts.kind == SegmentFacts::kExt && ps.size != s.sizeInBlocks())
            fits = checkExtFits(ps, s, name);
        else if (ps.facts.kind == SegmentFacts::kNtfs && ps.size != s.sizeInBlocks())
            fits = checkNtfsFits(ps, p, name);
        else if (ps.facts.kind == SegmentFacts::kSwap)
            fits = checkSwapFits(ps, name);
        else if (ps.size != s.sizeInBlocks())
            fits = fail(name + ": planned " + mb(ps.size) +
                        ", but this partition keeps its size of " + mb(s.sizeInBlocks()));
        if (!fits)
            return false;
    }
    return true;
}

// A FAT is rebuilt for its new size here; the restore writes that layout.
bool RestorePlanner::checkFatFits(PlacedSegment& ps, const Segment& s, const std::string& name) {
    const std::uint32_t smallest = smallestFatPartition(ps.facts.fat, ps.facts.fatHighestUsed);
    if (ps.size < smallest)
        return fail(name + ": planned " + mb(ps.size) + " (" + std::to_string(ps.size) +
                    " blocks), but its files need at least " + mb(smallest + 2047) + " (" +
                    std::to_string(smallest) + " blocks)");
    std::string why;
    ps.newFat =
        resizedFatLayout(ps.facts.fat, std::uint32_t(ps.size), ps.facts.fatHighestUsed, &why);
    if (!ps.newFat)
        return fail(name + ": cannot be made " + mb(ps.size) + ": " + why);
    if ((s.dwEngineValueB & kLoaderSyslinux) &&
        ps.newFat->dataStart() != ps.facts.fat.dataStart()) {
        ps.reinstallSyslinux = true;
        m_out.notices.push_back(name + ": its boot loader (syslinux) is installed again with "
                                       "syslinux --install, as the resized FAT's data area moves");
    }
    if (std::uint64_t(ps.newFat->totalSectors) + kAlign < ps.size)
        m_out.notices.push_back(name + ": the file system's cluster size allows " +
                                mb(ps.newFat->totalSectors) + " of the partition's " + mb(ps.size));
    return true;
}

bool RestorePlanner::checkExtFits(const PlacedSegment& ps, const Segment& s,
                                  const std::string& name) {
    const ExtLayout& x = ps.facts.ext;
    const std::uint64_t spb = x.sectorsPerBlock();
    if (x.minimumBlocks == 0)
        return fail(name + ": planned " + mb(ps.size) +
                    ", but its smallest size is unknown, so it keeps its size of " +
                    mb(s.sizeInBlocks()));
    if (ps.size / spb < x.minimumBlocks) {
        const std::uint64_t need = x.minimumBlocks * spb;
        return fail(name + ": planned " + mb(ps.size) + " (" + std::to_string(ps.size) +
                    " blocks), but its files need at least " + mb(need + 2047) + " (" +
                    std::to_string(need) + " blocks)");
    }
    // A shrink restores the file system at its old size first.
    if (ps.start + x.blockCount * spb > m_target)
        return fail(name + ": the file system of " + mb(x.blockCount * spb) +
                    " cannot be shrunk on this target: it must be restored whole from block " +
                    std::to_string(ps.start) + " first");
    if (!findSystemTool("e2fsck") || !findSystemTool("resize2fs"))
        return fail(name + ": resizing it needs e2fsck and resize2fs (e2fsprogs)");
    return true;
}

bool RestorePlanner::checkNtfsFits(const PlacedSegment& ps, const PartResizeInfo& p,
                                   const std::string& name) {
    if (!p.bResizeable || ps.size < p.lMinPartSizeInBlocks)
        return fail(name + ": planned " + mb(ps.size) + " (" + std::to_string(ps.size) +
                    " blocks), but its files need at least " + mb(p.lMinPartSizeInBlocks + 2047) +
                    " (" + std::to_string(p.lMinPartSizeInBlocks) + " blocks)");
    if (!findSystemTool("ntfsresize") || !findSystemTool("ntfsfix"))
        return fail(name + ": resizing it needs ntfsresize and ntfsfix (ntfs-3g)");
    return true;
}

bool RestorePlanner::checkSwapFits(const PlacedSegment& ps, const std::string& name) {
    if (ps.size * 512 < std::uint64_t(ps.facts.swapPageBytes) * 10)
        return fail(name + ": planned " + mb(ps.size) + ", below the ten pages of a swap area");
    return true;
}

bool RestorePlanner::checkPlacement() {
    markMoved();
    if (!placedApart(m_info, m_out, m_target, m_error) || !fitsMbr(m_info, m_out, m_error))
        return false;
    m_out.endBlock = m_end;
    return true;
}

void RestorePlanner::markMoved() {
    for (int i = 1; i < m_info.segmentCount(); ++i) {
        const Segment& s = *m_info.segment(i);
        const PlacedSegment& ps = m_out.segments[std::size_t(i)];
        if (ps.placed && (ps.start != s.startBlock() || ps.size != s.sizeInBlocks()))
            m_out.moved = true;
    }
}

} // namespace

std::optional<RestoreLayout> planRestore(const ImageInfo& info, std::uint64_t target,
                                         const CImageRef* plan, std::string* error) {
    RestorePlanner planner(info, target, error);
    if (!planner.readImagePartitions())
        return std::nullopt;
    if (!plan) {
        if (!planner.keepCapturedPlaces())
            return std::nullopt;
    } else {
        if (!planner.applySetPlan(*plan) || !planner.placePartitions())
            return std::nullopt;
        planner.describePlannedSizes(*plan);
        if (!planner.checkFileSystemsFit())
            return std::nullopt;
    }
    if (!planner.checkPlacement())
        return std::nullopt;
    return planner.takeLayout();
}

} // namespace obrix::disk
