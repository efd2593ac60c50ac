#pragma once

#include "disk/FatVolume.h"
#include "disk/SegmentFacts.h"
#include "image/ImageInfo.h"
#include "model/ImageRef.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace obrix::disk {

// Where each segment of an image goes on a target, and what each FAT file
// system becomes there. Decided, and refused, before anything is written.
struct PlacedSegment {
    std::uint64_t start = 0; // blocks from the target's start
    std::uint64_t size = 0;
    bool placed = false;             // free space is not placed
    SegmentFacts facts;              // as captured
    std::optional<FatLayout> newFat; // FAT: the layout on the target
    // FAT with syslinux whose data area moves: its loader is installed
    // again on the restored file system (syslinux --install).
    bool reinstallSyslinux = false;
};

struct RestoreLayout {
    std::vector<PlacedSegment> segments; // by segment-list index
    std::uint64_t endBlock = 0;          // first block behind the last placed segment
    bool moved = false;                  // a segment starts or ends elsewhere than captured
    std::vector<std::string> notices;
};

// Without a plan every segment keeps its captured place and size. With one
// (a set's image reference), each listed partition gets the plan's size on
// a target of `targetBlocks`: a fixed size or a share of the target, within
// the partition's limits, one after the other from the boot record area on,
// aligned to 1 MiB. nullopt with a message naming the partition and the
// sizes when the target or the plan cannot be met.
std::optional<RestoreLayout> planRestore(const ImageInfo& info, std::uint64_t targetBlocks,
                                         const CImageRef* plan, std::string* error);

} // namespace obrix::disk
