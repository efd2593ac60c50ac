#include "image/ImagePlanning.h"

#include "image/ContentType.h"
#include "image/GptTypes.h"
#include "image/ImageInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

namespace obrix {

namespace {

constexpr std::int32_t kFatClusterLimit = 65536;
constexpr std::int32_t kFat12DriveClusterLimit = 4096;
constexpr std::int32_t kFat32ClusterLimit = 2097152;
constexpr std::int64_t kMinFat32Blocks = 1048576;   // 512 MB
constexpr std::uint32_t kMaxFatBlocks = 4194304;    // 64 blocks x 65,536 clusters
constexpr std::uint32_t kMaxFat32Blocks = 16777216; // 8 GB

// Cluster sizes 8, 16, 32 and 64 blocks, entries 3 to 6 of alClusterCount.
constexpr int kFirstTriedEntry = 3;
constexpr int kLastTriedEntry = 6;

constexpr std::int64_t kSwapMinBlocks = 2048;      // 1 MB
constexpr std::uint32_t kMaxSwapBlocks = 33554432; // 16 GB, the largest fixed size

// ext and NTFS grow to at most 16 TiB, the largest size this program plans.
constexpr std::uint64_t kMaxExtBlocks = std::uint64_t(1) << 35;

// Partitions of a GPT image the console plans; a set holds at most 255.
constexpr int kMaxGptPartitions = 128;

// The segment's size in 64 bits (docs/image-format.md, "Disks beyond 1 TiB").
std::int64_t segmentBlocks(const Segment& s) {
    // Sizes from a file may be anything; real ones stay far below this.
    return std::int64_t(std::min<std::uint64_t>(s.sizeInBlocks(), std::uint64_t(1) << 48));
}

// Minimums are shown in whole MB rounded up, so that the size the console
// shows (and accepts) is never below what the restore needs; also where
// the minimum is the partition's own size, which need not be whole MB.
std::int64_t roundUpToMB(std::int64_t blocks) {
    constexpr std::int64_t kMB = 2048;
    return (blocks + kMB - 1) / kMB * kMB;
}

// Smallest FAT size: the first cluster count below the limit times its
// cluster size; none when no size qualifies. Counts from the file may be
// anything, so the product is taken in 64 bits.
std::optional<std::int64_t> fatMinimum(const Segment& s, std::int32_t limit) {
    for (int e = kFirstTriedEntry; e <= kLastTriedEntry; ++e) {
        const std::int32_t count = s.alClusterCount[e];
        if (count < limit)
            return std::int64_t(count) * (std::int64_t(1) << e);
    }
    return std::nullopt;
}

std::int64_t fat32Minimum(const Segment& s) {
    const std::int64_t blocks = std::int64_t(s.alClusterCount[3]) * 8;
    return blocks <= kMinFat32Blocks ? kMinFat32Blocks : blocks;
}

// An image this program captured records each FAT file system's facts
// (engine data A starts with 1), and its cluster count at one block is the
// smallest partition the restore can rebuild that file system in. The
// planner's minimum is then that size rounded up to whole MB, instead of
// the general rule's (512 MB for any FAT32), so that a plan the console
// accepts is one the restore meets, and a small FAT32 can still shrink.
constexpr std::uint8_t kFactsFat = 1;

bool capturedHere(const ImageInfo& info) {
    return std::memcmp(info.szTag.data(), "OBRIX", 5) == 0;
}

std::optional<std::int64_t> capturedFatMinimum(const ImageInfo& info, const Segment& s) {
    if (!capturedHere(info) || s.abEngineDataA[0] != kFactsFat || s.alClusterCount[0] <= 0)
        return std::nullopt;
    constexpr std::int64_t kMB = 2048;
    const std::int64_t blocks = (std::int64_t(s.alClusterCount[0]) + kMB - 1) / kMB * kMB;
    const std::int64_t size = segmentBlocks(s);
    return std::min<std::int64_t>(blocks, (size + kMB - 1) / kMB * kMB);
}

// An ext file system this program captured records the smallest size its
// own resize tool reports (engine data A: kind 3, the minimum in its blocks
// at bytes 24-31, its block size at 4-7); the planner's minimum is that,
// rounded up to whole MB. None when the capture could not tell.
constexpr std::uint8_t kFactsExt = 3;

std::optional<std::int64_t> capturedExtMinimum(const ImageInfo& info, const Segment& s) {
    const auto& d = s.abEngineDataA;
    if (!capturedHere(info) || d[0] != kFactsExt)
        return std::nullopt;
    std::uint64_t minimum = 0;
    for (int i = 7; i >= 0; --i)
        minimum = minimum << 8 | d[std::size_t(24 + i)];
    const std::uint32_t blockBytes = std::uint32_t(d[4]) | std::uint32_t(d[5]) << 8 |
                                     std::uint32_t(d[6]) << 16 | std::uint32_t(d[7]) << 24;
    if (minimum == 0 || blockBytes < 1024 || blockBytes > 65536 || minimum > (1ull << 40))
        return std::nullopt;
    const std::int64_t blocks = std::int64_t(minimum * (blockBytes / 512));
    return std::min<std::int64_t>(roundUpToMB(blocks), roundUpToMB(segmentBlocks(s)));
}

// An NTFS this program captured records its clusters in use (engine data A:
// kind 2, the cluster size at bytes 4-7, the count at 24-31). ntfsresize can
// shrink it to about that; the planner keeps a tenth more and 16 MB for the
// structures ntfsresize relocates, rounded up to whole MB.
constexpr std::uint8_t kFactsNtfs = 2;

std::optional<std::int64_t> capturedNtfsMinimum(const ImageInfo& info, const Segment& s) {
    const auto& d = s.abEngineDataA;
    if (!capturedHere(info) || d[0] != kFactsNtfs)
        return std::nullopt;
    std::uint64_t used = 0;
    for (int i = 7; i >= 0; --i)
        used = used << 8 | d[std::size_t(24 + i)];
    const std::uint32_t clusterBytes = std::uint32_t(d[4]) | std::uint32_t(d[5]) << 8 |
                                       std::uint32_t(d[6]) << 16 | std::uint32_t(d[7]) << 24;
    if (clusterBytes < 512 || clusterBytes > (2u << 20) || used > (1ull << 40))
        return std::nullopt;
    constexpr std::int64_t kMB = 2048;
    const std::int64_t inUse = std::int64_t(used * (clusterBytes / 512));
    const std::int64_t blocks = inUse + inUse / 10 + 16 * kMB;
    return std::min<std::int64_t>(roundUpToMB(blocks), roundUpToMB(segmentBlocks(s)));
}

std::uint64_t toBlockCount(std::int64_t v) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(v, 0));
}

std::int16_t toStoredMB(std::int32_t mb) {
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(mb, INT16_MIN, INT16_MAX));
}

std::uint16_t toStoredDriveMB(std::int32_t mb) {
    return static_cast<std::uint16_t>(std::clamp<std::int32_t>(mb, 0, UINT16_MAX));
}

// A share of the disk rounded up, kept within 0 to 100: a damaged file may
// claim a partition larger than its disk.
std::uint16_t roundedPercent(float share) {
    if (!(share > 0.0f))
        return 0;
    const double up = std::ceil(double(share));
    return static_cast<std::uint16_t>(std::min(up, 100.0));
}

// The description text up to its first NUL (at most 511 characters), ended
// before the first control or non-ASCII character after the first position.
void takeDescription(CImageRef& ref, const DescriptionBlock& block) {
    auto& out = ref.szDescription.bytes;
    out.fill('\0');
    const void* nul = std::memchr(block.data(), 0, block.size());
    std::size_t n = nul ? std::size_t(static_cast<const char*>(nul) - block.data()) : block.size();
    n = std::min(n, out.size() - 1);
    std::memcpy(out.data(), block.data(), n);
    for (std::size_t i = n; i-- > 1;)
        if (static_cast<signed char>(out[i]) < 32)
            out[i] = '\0';
}

// Rounding each share up can add up to more than 100. The excess comes off
// the first entry above 1 %; what that entry cannot give without going
// below 1 % comes off the next ones in order.
void correctPercentages(CImageRef& ref) {
    std::int64_t total = 0;
    for (const CPartitionEntry& e : ref.lstPartitions)
        total += e.nPercent;
    std::int64_t excess = total - 100;
    for (CPartitionEntry& e : ref.lstPartitions) {
        if (excess <= 0)
            break;
        if (e.nPercent <= 1)
            continue;
        const std::int64_t cut = std::min<std::int64_t>(excess, e.nPercent - 1);
        e.nPercent = static_cast<std::uint16_t>(e.nPercent - cut);
        excess -= cut;
    }
}

} // namespace

std::int64_t MinDriveSize(const ImageInfo& info) {
    std::int64_t total = 0;
    for (int i = 1; i < info.segmentCount(); ++i) {
        const Segment& s = *info.segment(i);
        std::int64_t part = 0;
        switch (s.contentType) {
        case kTypeFree:
        case kTypeContainer:
            break;
        case kTypeRaw:
        case kTypeBootRecord:
        case kTypePartitionTable:
        case kTypeHpfs:
        case kTypeNetware:
        case kTypeGptHeader:
        case kTypeGptBackup:
        case kTypeWhole:
            part = segmentBlocks(s);
            break;
        case kTypeNtfs:
            part = capturedNtfsMinimum(info, s).value_or(segmentBlocks(s));
            break;
        case kTypeExtFs:
            part = capturedExtMinimum(info, s).value_or(segmentBlocks(s));
            break;
        case kTypeSwap:
            part = kSwapMinBlocks;
            break;
        case kTypeFat32:
            part = capturedFatMinimum(info, s).value_or(fat32Minimum(s));
            break;
        default:
            if (const auto m = capturedFatMinimum(info, s))
                part = *m;
            else
                part = fatMinimum(s, s.contentType == kTypeFat12 ? kFat12DriveClusterLimit
                                                                 : kFatClusterLimit)
                           .value_or(0);
            break;
        }
        total = std::min<std::int64_t>(total + std::max<std::int64_t>(part, 0), INT64_MAX / 2);
    }
    return total;
}

DriveSizeSummary ComputeDriveSizes(const ImageInfo& info) {
    DriveSizeSummary sizes;
    sizes.lOrgDriveSizeInBlocks = segmentBlocks(*info.pDiskSegment);
    sizes.lMinDriveSizeInBlocks = MinDriveSize(info);
    return sizes;
}

int PlanPartitions(const ImageInfo& info, const DriveSizeSummary& sizes,
                   std::vector<PartResizeInfo>& out) {
    int partNum = 1;
    for (int i = 0; i < info.segmentCount(); ++i) {
        const Segment& s = *info.segment(i);
        if (!IsListedType(s.contentType))
            continue;
        PartResizeInfo p;
        p.bSegNum = static_cast<std::uint8_t>(i);
        p.nPartNum = partNum++;
        p.bEntryFlag = 1;
        p.bBootable = s.bBootable;
        p.bSystemID = s.bSystemID;
        p.contentType = s.contentType;
        p.lOldSizeInBlocks = segmentBlocks(s);
        if (sizes.lOrgDriveSizeInBlocks != 0)
            p.fPercentOrgDrive = static_cast<float>(double(p.lOldSizeInBlocks) /
                                                    double(sizes.lOrgDriveSizeInBlocks) * 100.0);
        if (s.nLevel > 1) {
            p.bExtPart = 1;
            p.contentType = static_cast<std::int16_t>(s.contentType + kInContainerOffset);
        }
        p.bRestoreFlag = 1;
        p.bResizeable = IsResizableType(s.contentType) ? 1 : 0;
        switch (s.contentType) {
        case kTypeNtfs:
            // ntfsresize sizes a captured NTFS; others keep their size.
            if (const auto m = capturedNtfsMinimum(info, s)) {
                p.bResizeable = 1;
                p.lMinPartSizeInBlocks = toBlockCount(*m);
                p.lMaxPartSizeInBlocks = kMaxExtBlocks;
            } else {
                p.lMinPartSizeInBlocks = toBlockCount(p.lOldSizeInBlocks);
                p.lMaxPartSizeInBlocks = toBlockCount(p.lOldSizeInBlocks);
            }
            break;
        case kTypeHpfs:
        case kTypeNetware:
        case kTypeWhole:
            p.lMinPartSizeInBlocks = toBlockCount(p.lOldSizeInBlocks);
            p.lMaxPartSizeInBlocks = toBlockCount(p.lOldSizeInBlocks);
            break;
        case kTypeExtFs:
            if (const auto m = capturedExtMinimum(info, s)) {
                p.lMinPartSizeInBlocks = toBlockCount(*m);
                p.lMaxPartSizeInBlocks = kMaxExtBlocks;
            } else {
                p.bResizeable = 0;
                p.lMinPartSizeInBlocks = toBlockCount(p.lOldSizeInBlocks);
                p.lMaxPartSizeInBlocks = toBlockCount(p.lOldSizeInBlocks);
            }
            break;
        case kTypeSwap:
            // A fresh area of any size: 1 MB holds the ten pages a swap area needs.
            p.lMinPartSizeInBlocks = kSwapMinBlocks;
            p.lMaxPartSizeInBlocks = kMaxSwapBlocks;
            break;
        case kTypeFat32:
            p.lMinPartSizeInBlocks =
                toBlockCount(capturedFatMinimum(info, s).value_or(fat32Minimum(s)));
            p.lMaxPartSizeInBlocks = kMaxFat32Blocks;
            p.lMaxFATEntries = kFat32ClusterLimit;
            p.nSmallestClusterSizeInBlocks = 8;
            p.nLargestClusterSizeInBlocks = 8;
            break;
        default:
            // A FAT file system that fits its partition always qualifies; for
            // one that does not, the partition keeps at least its own size.
            p.lMinPartSizeInBlocks = toBlockCount(capturedFatMinimum(info, s).value_or(
                fatMinimum(s, kFatClusterLimit).value_or(segmentBlocks(s))));
            p.lMaxPartSizeInBlocks = kMaxFatBlocks;
            p.lMaxFATEntries = kFatClusterLimit;
            p.nSmallestClusterSizeInBlocks = 8;
            p.nLargestClusterSizeInBlocks = 64;
            break;
        }
        try {
            out.push_back(p);
        } catch (const std::bad_alloc&) {
            return 30;
        }
    }
    return 0;
}

bool LoadFromImage(CImageRef& ref, bool keep) {
    try {
        ImageInfo info;
        DescriptionBlock description{};
        const int found = ReadImageFile(ref.szPath.str(), info, description, ref.tmCreated);
        // An MBR holds four primaries; a GPT as many as its entry array.
        const int most = IsGptDisk(*info.pDiskSegment) ? kMaxGptPartitions : 4;
        if (found < 1 || found > most)
            return false;
        takeDescription(ref, description);
        if (keep && !ref.lstPartitions.empty())
            return true;

        const DriveSizeSummary sizes = ComputeDriveSizes(info);
        std::vector<PartResizeInfo> plan;
        if (PlanPartitions(info, sizes, plan) != 0)
            return false;
        ref.nOrigDriveSize = toStoredDriveMB(BlocksToMB(sizes.lOrgDriveSizeInBlocks));
        ref.nMinDriveSize = toStoredDriveMB(BlocksToMB(sizes.lMinDriveSizeInBlocks));
        ref.lstPartitions.clear();
        for (const PartResizeInfo& p : plan) {
            std::unique_ptr<CPartitionEntry> e(new (std::nothrow) CPartitionEntry);
            if (!e)
                continue;
            e->nPartNum = static_cast<std::uint8_t>(p.nPartNum & 0xFF);
            e->bSegNum = p.bSegNum;
            e->bSystemID = p.bSystemID;
            e->szType.assign(
                PartitionTypeName(*info.pDiskSegment, *info.segment(p.bSegNum), p.contentType));
            e->bResizeable = p.bResizeable;
            e->nOrigSize = toStoredMB(BlocksToMB(p.lOldSizeInBlocks));
            e->nNewSize = e->nOrigSize;
            e->nMinSize = toStoredMB(BlocksToMB(p.lMinPartSizeInBlocks));
            e->nMaxSize = toStoredMB(BlocksToMB(p.lMaxPartSizeInBlocks));
            e->nPercent = roundedPercent(p.fPercentOrgDrive);
            // An NTFS keeps its size unless the user plans another.
            e->bByPercent = p.bResizeable && p.contentType != kTypeNtfs &&
                            p.contentType != kTypeNtfs + kInContainerOffset;
            if (!ref.lstPartitions.append(e))
                return false;
        }
        correctPercentages(ref);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const Bad_Alloc&) {
        return false;
    }
}

bool DiffersFromImage(CImageRef& ref, CImageRef& scratch) {
    if (ref.lstPartitions.empty())
        return !LoadFromImage(ref, false);
    scratch.szPath = ref.szPath;
    if (!LoadFromImage(scratch, true))
        return true;
    if (ref.tmCreated != scratch.tmCreated ||
        ref.lstPartitions.size() != scratch.lstPartitions.size() ||
        ref.szDescription.view() != scratch.szDescription.view())
        return true;
    for (std::size_t i = 0; i < ref.lstPartitions.size(); ++i) {
        const CPartitionEntry* a = ref.lstPartitions.at(i);
        const CPartitionEntry* b = scratch.lstPartitions.at(i);
        if (!a || !b || a->nOrigSize != b->nOrigSize || a->szType.view() != b->szType.view() ||
            a->nPartNum != b->nPartNum || a->bSystemID != b->bSystemID)
            return true;
    }
    return false;
}

bool SettingsFit(const CImageRef& ref, const CImageRef& limits) {
    if (ref.lstPartitions.size() != limits.lstPartitions.size())
        return false;
    std::int64_t percentTotal = 0;
    std::int64_t fixedTotal = 0;
    for (const CPartitionEntry& e : ref.lstPartitions) {
        if (e.bByPercent)
            percentTotal += e.nPercent;
        else
            fixedTotal += e.nNewSize;
    }
    if (percentTotal == 0 && fixedTotal > 0 && fixedTotal < limits.nMinDriveSize)
        return false;
    for (std::size_t i = 0; i < ref.lstPartitions.size(); ++i) {
        const CPartitionEntry* e = ref.lstPartitions.at(i);
        const CPartitionEntry* f = limits.lstPartitions.at(i);
        if (!e || !f)
            return false;
        if (!e->bByPercent && e->nNewSize < f->nMinSize)
            return false;
        if (e->nNewSize > f->nMaxSize)
            return false;
    }
    return true;
}

bool Revalidate(CImageRef& ref) {
    // The working copy is planned afresh, so that a changed layout shows in
    // the comparison and the fit test uses the image's own limits.
    CImageRef fresh;
    fresh.copyFrom(ref);
    fresh.lstPartitions.clear();
    LoadFromImage(fresh, false);
    if (!DiffersFromImage(ref, fresh))
        return true;
    if (fresh.lstPartitions.empty())
        return false;
    if (SettingsFit(ref, fresh)) {
        ref.copyResizeSettingsTo(fresh);
        ref.copyFrom(fresh);
        ref.szDescription = fresh.szDescription;
        return true;
    }
    for (const CPartitionEntry& e : fresh.lstPartitions)
        if (e.bResizeable)
            return false;
    // Nothing the user could size: the image's own plan is the only one, so
    // the reference takes it instead of keeping entries that no longer match.
    ref.copyFrom(fresh);
    ref.szDescription = fresh.szDescription;
    return true;
}

std::uint32_t PercentTotal(const CImageRef& ref) {
    std::uint32_t total = 0;
    for (const CPartitionEntry& e : ref.lstPartitions)
        if (e.bByPercent)
            total += e.nPercent;
    return total;
}

bool IsFixedSizeAllowed(const CPartitionEntry& entry, long sizeMB) {
    return sizeMB >= 1 && sizeMB <= kMaxFixedPartitionMB && sizeMB >= entry.nMinSize &&
           sizeMB <= entry.nMaxSize;
}

bool IsPercentAllowed(long percent) {
    return percent >= 0 && percent <= 100;
}

bool IsPercentTotalAllowed(const CImageRef& ref) {
    return PercentTotal(ref) <= 100;
}

std::string PartitionSizeOutOfRangeMessage(const CPartitionEntry& entry) {
    return "Partition Size Out of Range\n\nPlease enter a value between " +
           std::to_string(entry.nMinSize) + " and " + std::to_string(entry.nMaxSize);
}

} // namespace obrix
