/*
 * Joins the image's segment records with the places the restore layout gave them, by shared index,
 * into a list of partitions in bytes. Type and table slot come from the segment record, position
 * and size from the layout, and the file system from the facts the layout carries.
 */
#include "disk/RestoredPartition.h"

#include "image/ContentType.h"
#include "image/GptTypes.h"

#include <algorithm>
#include <cstring>

namespace obrix::disk {

bool RestoredPartition::mayHoldSystem() const {
    return fileSystem == SegmentFacts::kNtfs || fileSystem == SegmentFacts::kExt ||
           contentType == kTypeNtfs || contentType == kTypeExtFs;
}

std::vector<RestoredPartition> restoredPartitions(const ImageInfo& info,
                                                  const RestoreLayout& layout) {
    std::vector<RestoredPartition> out;
    const bool gpt = info.pDiskSegment && IsGptDisk(*info.pDiskSegment);
    // Stops at the shorter of both lists, since the same index reads both.
    for (int i = 1; i < info.segmentCount() && std::size_t(i) < layout.segments.size(); ++i) {
        const Segment& s = *info.segment(i);
        const PlacedSegment& p = layout.segments[std::size_t(i)];
        if (!IsListedType(s.contentType) || !p.placed)
            continue;
        RestoredPartition r;
        r.segment = i;
        r.tableSlot = s.nTableSlot;
        // The layout counts 512-byte blocks: start 2048 becomes byte 1048576.
        r.offset = p.start * 512;
        r.size = p.size * 512;
        r.contentType = s.contentType;
        r.fileSystem = p.facts.kind;
        if (gpt)
            std::memcpy(r.gptType.data(), s.abEngineDataB.data(), r.gptType.size());
        else
            r.systemId = s.bSystemID;
        out.push_back(r);
    }
    std::stable_sort(
        out.begin(), out.end(),
        [](const RestoredPartition& a, const RestoredPartition& b) { return a.offset < b.offset; });
    return out;
}

} // namespace obrix::disk
