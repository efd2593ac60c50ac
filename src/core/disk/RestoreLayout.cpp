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

} // namespace

std::optional<RestoreLayout> planRestore(const ImageInfo& info, std::uint64_t target,
                                         const CImageRef* plan, std::string* error) {
    RestoreLayout out;
    const int count = info.segmentCount();
    out.segments.resize(std::size_t(count));
    std::map<const Segment*, int> indexOf;
    for (int i = 0; i < count; ++i)
        indexOf[info.segment(i)] = i;

    // The captured tree must be what capture makes: a disk, its top-level
    // segments in order, containers holding the rest, every segment inside
    // its parent.
    const Segment& root = *info.pDiskSegment;
    if (root.contentType != kContentContainer || root.sizeInBlocks() == 0) {
        refuse(error, "the image does not hold a whole disk");
        return std::nullopt;
    }
    std::uint64_t capturedEnd = 0;
    int backupIndex = -1;
    std::uint64_t backupBlocks = 0;
    for (int i = 1; i < count; ++i) {
        const Segment& s = *info.segment(i);
        PlacedSegment& p = out.segments[std::size_t(i)];
        // Compared without adding: 64-bit fields from a file may be anything.
        if (s.sizeInBlocks() == 0 || s.sizeInBlocks() > root.sizeInBlocks() ||
            s.startBlock() > root.sizeInBlocks() - s.sizeInBlocks()) {
            refuse(error, "damaged image: segment " + std::to_string(i) + " lies outside the disk");
            return std::nullopt;
        }
        const std::optional<SegmentFacts> facts = decodeFacts(
            s.abEngineDataA, std::uint32_t(std::min<std::uint64_t>(s.sizeInBlocks(), UINT32_MAX)));
        if (!facts) {
            refuse(error,
                   "damaged image: invalid file-system facts in segment " + std::to_string(i));
            return std::nullopt;
        }
        p.facts = *facts;
        p.start = s.startBlock();
        p.size = s.sizeInBlocks();
        p.placed = s.contentType != kContentFree;
        if (p.facts.kind == SegmentFacts::kFat)
            p.newFat = p.facts.fat;
        if (s.contentType == kTypeGptBackup) {
            // Rebuilt at the target's own end.
            if (s.nLevel != 1 || backupIndex >= 0) {
                refuse(error, "damaged image: a misplaced GPT backup area");
                return std::nullopt;
            }
            backupIndex = i;
            backupBlocks = p.size;
            continue;
        }
        if (p.placed && s.contentType != kContentContainer)
            capturedEnd = std::max(capturedEnd, p.start + p.size);
    }
    const bool gpt = IsGptDisk(root);
    if (gpt != (backupIndex >= 0)) {
        refuse(error, "damaged image: a GPT disk must have exactly one backup area");
        return std::nullopt;
    }
    auto placeBackup = [&]() {
        if (backupIndex >= 0) {
            PlacedSegment& b = out.segments[std::size_t(backupIndex)];
            b.start = target - backupBlocks;
            b.size = backupBlocks;
        }
    };
    if (target < backupBlocks) {
        refuse(error, "the target holds " + mb(target) + "; too small for the GPT");
        return std::nullopt;
    }
    // The space partitions may take: a GPT's backup keeps the target's end.
    const std::uint64_t room = target - backupBlocks;
    for (int i = 0; i < count; ++i) {
        const Segment& s = *info.segment(i);
        for (int k = 0; k < s.children.count(); ++k) {
            const Segment& c = *s.children[k];
            if (c.startBlock() < s.startBlock() ||
                c.startBlock() + c.sizeInBlocks() > s.startBlock() + s.sizeInBlocks() ||
                (k > 0 && c.startBlock() < s.children[k - 1]->startBlock() +
                                               s.children[k - 1]->sizeInBlocks())) {
                refuse(error, "damaged image: segments overlap or leave their container");
                return std::nullopt;
            }
            if (c.contentType == kContentContainer && i != 0) {
                refuse(error, "the image nests containers, which cannot be restored");
                return std::nullopt;
            }
        }
    }

    if (!plan) {
        if (capturedEnd + backupBlocks > target) {
            refuse(error, "the target holds " + mb(target) + " (" + std::to_string(target) +
                              " blocks); the image's partitions need " +
                              mb(capturedEnd + backupBlocks) + " (" +
                              std::to_string(capturedEnd + backupBlocks) + " blocks)");
            return std::nullopt;
        }
        placeBackup();
        if (!placedApart(info, out, target, error) || !fitsMbr(info, out, error))
            return std::nullopt;
        out.endBlock = capturedEnd;
        out.moved =
            backupIndex >= 0 && target - backupBlocks != info.segment(backupIndex)->startBlock();
        return out;
    }

    // The plan: one entry per listed segment, matched by partition number.
    const DriveSizeSummary sizes = ComputeDriveSizes(info);
    std::vector<PartResizeInfo> parts;
    if (PlanPartitions(info, sizes, parts) != 0 || count > 255) {
        refuse(error, "the image's partitions cannot be planned");
        return std::nullopt;
    }
    if (target < std::uint64_t(sizes.lMinDriveSizeInBlocks)) {
        refuse(error, "the target holds " + mb(target) + "; the image needs a disk of at least " +
                          mb(std::uint64_t(sizes.lMinDriveSizeInBlocks)));
        return std::nullopt;
    }
    if (plan->lstPartitions.size() != parts.size()) {
        refuse(error, "the set's partition plan has " + std::to_string(plan->lstPartitions.size()) +
                          " partitions; the image has " + std::to_string(parts.size()));
        return std::nullopt;
    }
    if (PercentTotal(*plan) > 100) {
        refuse(error, std::string(kMsgPercentTotalTooLarge));
        return std::nullopt;
    }
    std::map<int, std::uint64_t> wanted; // segment index -> planned blocks
    std::set<int> keptForLoader;         // syslinux FATs kept at their size
    int lastByPercent = -1;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const PartResizeInfo& p = parts[k];
        const CPartitionEntry* e = plan->lstPartitions.at(k);
        const Segment& s = *info.segment(p.bSegNum);
        const std::string name = partName(root, s, p.nPartNum);
        if (!e || e->nPartNum != std::uint8_t(p.nPartNum) || e->bSystemID != p.bSystemID ||
            e->szType.view() != PartitionTypeName(root, s, p.contentType)) {
            refuse(error, "the set's partition plan does not match this image at " + name);
            return std::nullopt;
        }
        // A plan made for another image of the same layout is not applied.
        const std::int32_t imageMB = std::min<std::int32_t>(
            BlocksToMB(std::int64_t(std::min<std::uint64_t>(s.sizeInBlocks(), INT64_MAX))),
            std::numeric_limits<std::int16_t>::max());
        if (e->nOrigSize != imageMB) {
            refuse(error, "the set's partition plan was made for another image: it gives " + name +
                              " an original size of " + std::to_string(e->nOrigSize) +
                              " MB, this image's is " + std::to_string(imageMB) + " MB");
            return std::nullopt;
        }
        const std::uint64_t old = s.sizeInBlocks();
        if (!p.bResizeable) {
            wanted[p.bSegNum] = old; // sized by the image alone
            continue;
        }
        // syslinux records the sectors ldlinux.sys is loaded from; resized,
        // the FAT's data area moves and only syslinux itself can install
        // the loader again. Without it the partition keeps its size.
        if ((s.dwEngineValueB & kLoaderSyslinux) && !haveSyslinux()) {
            wanted[p.bSegNum] = old;
            keptForLoader.insert(p.bSegNum);
            continue;
        }
        std::uint64_t blocks = e->bByPercent
                                   ? target * e->nPercent / 100 / kAlign * kAlign
                                   : std::uint64_t(std::max<std::int16_t>(e->nNewSize, 0)) * 2048;
        // A file system its own tools resize keeps its exact size where the
        // plan keeps the size the image shows (whole MB, rounded down).
        const bool toolResized = p.contentType == kTypeNtfs || p.contentType == kTypeExtFs ||
                                 p.contentType == kTypeNtfs + kInContainerOffset;
        if (toolResized && !e->bByPercent && e->nNewSize == BlocksToMB(std::int64_t(old)))
            blocks = old;
        // A partition above what the set's MB fields hold (32,767 MB) shows
        // that much; planned at it, it keeps its size.
        if (!e->bByPercent && e->nNewSize == imageMB &&
            imageMB == std::numeric_limits<std::int16_t>::max())
            blocks = old;
        const std::uint64_t maxBlocks = std::uint64_t(p.lMaxPartSizeInBlocks);
        if (blocks > maxBlocks) {
            out.notices.push_back(name + ": " + mb(blocks) +
                                  " planned, limited to its maximum of " + mb(maxBlocks));
            blocks = maxBlocks;
        }
        if (e->bByPercent)
            lastByPercent = p.bSegNum;
        wanted[p.bSegNum] = blocks;
    }

    auto layOut = [&](std::uint64_t& end) -> bool {
        std::uint64_t pos = 0;
        auto place = [&](int i, std::uint64_t start, std::uint64_t size) {
            PlacedSegment& ps = out.segments[std::size_t(i)];
            ps.start = start;
            ps.size = size;
        };
        for (int k = 0; k < root.children.count(); ++k) {
            const Segment& s = *root.children[k];
            const int i = indexOf[&s];
            if (s.contentType == kContentFree || s.contentType == kTypeGptBackup)
                continue;
            if (s.contentType == kContentBootRecord || s.contentType == kTypeGptHeader) {
                place(i, s.startBlock(), s.sizeInBlocks());
                pos = std::max(pos, s.startBlock() + s.sizeInBlocks());
                continue;
            }
            const std::uint64_t start = alignUp(pos);
            if (s.contentType != kContentContainer) {
                const std::uint64_t size = wanted.count(i) ? wanted[i] : s.sizeInBlocks();
                place(i, start, size);
                pos = start + size;
                continue;
            }
            std::uint64_t inner = start;
            bool first = true;
            for (int c = 0; c < s.children.count(); ++c) {
                const Segment& cs = *s.children[c];
                const int ci = indexOf[&cs];
                if (cs.contentType == kContentFree)
                    continue;
                std::uint64_t cstart = inner;
                if (cs.contentType == kTypePartitionTable && !first)
                    cstart = alignUp(inner);
                const std::uint64_t size = wanted.count(ci) ? wanted[ci] : cs.sizeInBlocks();
                place(ci, cstart, size);
                inner = cstart + size;
                first = false;
            }
            place(i, start, inner - start);
            pos = inner;
        }
        end = pos;
        return true;
    };
    const std::map<int, std::uint64_t> wantedFirst = wanted; // before any share gives way
    std::uint64_t end = 0;
    layOut(end);
    if (end > room && lastByPercent >= 0) {
        // Shares of the target leave no room for the boot record area and
        // the alignment: the last partition sized by a share gives it up.
        const std::uint64_t over = alignUp(end - room);
        if (wanted[lastByPercent] > over) {
            wanted[lastByPercent] -= over;
            layOut(end);
        }
    }
    if (end > room) {
        refuse(error, "the plan needs " + mb(end + backupBlocks) + " (" +
                          std::to_string(end + backupBlocks) +
                          " blocks) on the target, which holds " + mb(target) + " (" +
                          std::to_string(target) + " blocks)");
        return std::nullopt;
    }
    placeBackup();
    // A Windows recovery partition that ends a GPT disk stays at the end of
    // the target, where Windows expects it, at its size.
    if (gpt && !parts.empty()) {
        const int last = parts.back().bSegNum;
        const Segment& ls = *info.segment(last);
        PlacedSegment& lp = out.segments[std::size_t(last)];
        const std::uint64_t at = (room - lp.size) / kAlign * kAlign;
        if (PartitionTypeName(root, ls, ls.contentType) == "Win recovery" &&
            lp.size == ls.sizeInBlocks() && at > lp.start)
            lp.start = at;
    }
    // What each partition gets, and why, for the plan's output.
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const PartResizeInfo& p = parts[k];
        const CPartitionEntry& e = *plan->lstPartitions.at(k);
        const PlacedSegment& ps = out.segments[p.bSegNum];
        std::string why;
        if (keptForLoader.count(p.bSegNum))
            why = "its captured size: its boot loader, syslinux, records the sectors it is "
                  "loaded from, which resizing the FAT would move, and syslinux (Debian's "
                  "syslinux and mtools), which would install it again, is not installed";
        else if (!p.bResizeable)
            why = "its captured size: this file system is not resized";
        else if (e.bByPercent)
            why = std::to_string(e.nPercent) + "% of the target";
        else
            why = "the plan's fixed size";
        if (p.bResizeable && ps.size != wantedFirst.at(p.bSegNum))
            why += ", less what the partitions before it and the alignment take";
        out.notices.push_back(partName(root, *info.segment(p.bSegNum), p.nPartNum) + ": " +
                              mb(ps.size) + " (" + why + ")");
    }
    // Each file system must fit the size it gets.
    int number = 0;
    for (const PartResizeInfo& p : parts) {
        ++number;
        PlacedSegment& ps = out.segments[p.bSegNum];
        const Segment& s = *info.segment(p.bSegNum);
        const std::string name = partName(root, s, p.nPartNum);
        if (ps.facts.kind == SegmentFacts::kFat) {
            const std::uint32_t smallest =
                smallestFatPartition(ps.facts.fat, ps.facts.fatHighestUsed);
            if (ps.size < smallest) {
                refuse(error, name + ": planned " + mb(ps.size) + " (" + std::to_string(ps.size) +
                                  " blocks), but its files need at least " + mb(smallest + 2047) +
                                  " (" + std::to_string(smallest) + " blocks)");
                return std::nullopt;
            }
            std::string why;
            ps.newFat = resizedFatLayout(ps.facts.fat, std::uint32_t(ps.size),
                                         ps.facts.fatHighestUsed, &why);
            if (!ps.newFat) {
                refuse(error, name + ": cannot be made " + mb(ps.size) + ": " + why);
                return std::nullopt;
            }
            if ((s.dwEngineValueB & kLoaderSyslinux) &&
                ps.newFat->dataStart() != ps.facts.fat.dataStart()) {
                ps.reinstallSyslinux = true;
                out.notices.push_back(name +
                                      ": its boot loader (syslinux) is installed again with "
                                      "syslinux --install, as the resized FAT's data area moves");
            }
            if (std::uint64_t(ps.newFat->totalSectors) + kAlign < ps.size)
                out.notices.push_back(name + ": the file system's cluster size allows " +
                                      mb(ps.newFat->totalSectors) + " of the partition's " +
                                      mb(ps.size));
        } else if (ps.facts.kind == SegmentFacts::kExt && ps.size != s.sizeInBlocks()) {
            const ExtLayout& x = ps.facts.ext;
            const std::uint64_t spb = x.sectorsPerBlock();
            if (x.minimumBlocks == 0) {
                refuse(error, name + ": planned " + mb(ps.size) +
                                  ", but its smallest size is unknown, so it keeps its size of " +
                                  mb(s.sizeInBlocks()));
                return std::nullopt;
            }
            if (ps.size / spb < x.minimumBlocks) {
                const std::uint64_t need = x.minimumBlocks * spb;
                refuse(error, name + ": planned " + mb(ps.size) + " (" + std::to_string(ps.size) +
                                  " blocks), but its files need at least " + mb(need + 2047) +
                                  " (" + std::to_string(need) + " blocks)");
                return std::nullopt;
            }
            // A shrink restores the file system at its old size first.
            if (ps.start + x.blockCount * spb > target) {
                refuse(error, name + ": the file system of " + mb(x.blockCount * spb) +
                                  " cannot be shrunk on this target: it must be restored "
                                  "whole from block " +
                                  std::to_string(ps.start) + " first");
                return std::nullopt;
            }
            if (!findSystemTool("e2fsck") || !findSystemTool("resize2fs")) {
                refuse(error, name + ": resizing it needs e2fsck and resize2fs (e2fsprogs)");
                return std::nullopt;
            }
        } else if (ps.facts.kind == SegmentFacts::kNtfs && ps.size != s.sizeInBlocks()) {
            if (!p.bResizeable || ps.size < p.lMinPartSizeInBlocks) {
                refuse(error, name + ": planned " + mb(ps.size) + " (" + std::to_string(ps.size) +
                                  " blocks), but its files need at least " +
                                  mb(p.lMinPartSizeInBlocks + 2047) + " (" +
                                  std::to_string(p.lMinPartSizeInBlocks) + " blocks)");
                return std::nullopt;
            }
            if (!findSystemTool("ntfsresize") || !findSystemTool("ntfsfix")) {
                refuse(error, name + ": resizing it needs ntfsresize and ntfsfix (ntfs-3g)");
                return std::nullopt;
            }
        } else if (ps.facts.kind == SegmentFacts::kSwap) {
            if (ps.size * 512 < std::uint64_t(ps.facts.swapPageBytes) * 10) {
                refuse(error, name + ": planned " + mb(ps.size) +
                                  ", below the ten pages of a "
                                  "swap area");
                return std::nullopt;
            }
        } else if (ps.size != s.sizeInBlocks()) {
            refuse(error, name + ": planned " + mb(ps.size) +
                              ", but this partition keeps its size of " + mb(s.sizeInBlocks()));
            return std::nullopt;
        }
    }
    for (int i = 1; i < count; ++i) {
        const Segment& s = *info.segment(i);
        const PlacedSegment& ps = out.segments[std::size_t(i)];
        if (ps.placed && (ps.start != s.startBlock() || ps.size != s.sizeInBlocks()))
            out.moved = true;
    }
    if (!placedApart(info, out, target, error) || !fitsMbr(info, out, error))
        return std::nullopt;
    out.endBlock = end;
    return out;
}

} // namespace obrix::disk
