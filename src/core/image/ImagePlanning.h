#pragma once

#include "image/PartResizeInfo.h"
#include "model/ImageRef.h"
#include "model/PartitionEntry.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace obrix {

class ImageInfo;

// Partition resize planning: what a set's image reference must respect, and
// keeping the reference consistent with its image file. Sizes are counted in
// 512-byte blocks here; the reference stores whole MB. None of these shows a
// message: callers do.

// Block counts in 64 bits, so that disks beyond 1 TiB plan; the reference's
// MB fields are capped where they are stored.
struct DriveSizeSummary {
    std::int64_t lOrgDriveSizeInBlocks = 0; // size of the imaged disk
    std::int64_t lMinDriveSizeInBlocks = 0; // smallest disk the contents fit on
};

// Smallest disk the image's contents fit on, in blocks (never negative).
std::int64_t MinDriveSize(const ImageInfo& info);
DriveSizeSummary ComputeDriveSizes(const ImageInfo& info);

// One record per listed segment, in segmentList order. Returns 0, or 30 when
// a record cannot be allocated (`out` then holds the records made so far).
int PlanPartitions(const ImageInfo& info, const DriveSizeSummary& sizes,
                   std::vector<PartResizeInfo>& out);

// Reads the image named by ref.szPath into the reference: creation time,
// description, drive sizes and one partition entry per listed segment. With
// `keep` set, a reference that already has partition entries keeps them and
// its drive sizes; only the creation time and description are refreshed.
// Fails on every read error, on more than four top-level partitions and on
// allocation failures.
bool LoadFromImage(CImageRef& ref, bool keep);

// True when the image file no longer matches the reference. `scratch` starts
// as a copy of `ref`; a reference without entries is loaded itself.
bool DiffersFromImage(CImageRef& ref, CImageRef& scratch);

// True when the resize settings of `ref` are valid for the partitions (and
// limits) of `limits`.
bool SettingsFit(const CImageRef& ref, const CImageRef& limits);

// Checks a reference against its image file before it is used for a job. The
// image is planned afresh in a working copy, so a changed layout is noticed
// and the fit test uses the image's real limits. True when the reference may
// be used as it is (it may have taken over refreshed values); false when its
// resize settings must be reviewed.
bool Revalidate(CImageRef& ref);

// Sum of nPercent over the entries sized by percentage.
std::uint32_t PercentTotal(const CImageRef& ref);

// The rules for the user's settings.
constexpr int kMaxFixedPartitionMB = 16384;
// A fixed size from 1 to 16,384 MB and within the entry's own limits.
bool IsFixedSizeAllowed(const CPartitionEntry& entry, long sizeMB);
// A percentage from 0 to 100.
bool IsPercentAllowed(long percent);
// PercentTotal at most 100; fixed sizes are not counted against it.
bool IsPercentTotalAllowed(const CImageRef& ref);

// What the resize dialog says when a rule above refuses a value.
std::string PartitionSizeOutOfRangeMessage(const CPartitionEntry& entry);
inline constexpr std::string_view kMsgPercentTotalTooLarge =
    "Total percentage specified in all partitions cannot exceed 100";

} // namespace obrix
