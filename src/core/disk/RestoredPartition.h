#pragma once

#include "disk/RestoreLayout.h"
#include "image/ImageInfo.h"

#include <array>
#include <cstdint>
#include <vector>

namespace obrix::disk {

// Where one partition of a restored disk lies on its target, and what it
// holds, for the steps that work on the restored system afterwards.
struct RestoredPartition {
    int segment = 0;                               // index in the image's segment list
    int tableSlot = -1;                            // its partition-table slot, as captured
    std::uint64_t offset = 0;                      // bytes from the target's start
    std::uint64_t size = 0;                        // bytes
    std::int16_t contentType = 0;                  // as captured (image/ContentType.h)
    std::uint8_t systemId = 0;                     // the MBR entry's type byte; 0 on a GPT disk
    std::array<std::uint8_t, 16> gptType{};        // the GPT entry's type GUID; zero on an MBR disk
    std::uint8_t fileSystem = SegmentFacts::kNone; // what capture found (SegmentFacts::kind)

    // NTFS or ext2/3/4: a file system a Windows or Linux system can live on.
    bool mayHoldSystem() const;
};

// Every partition entry of the restored disk (no boot record, table area,
// container or free space), in the order they lie on the target.
std::vector<RestoredPartition> restoredPartitions(const ImageInfo& info,
                                                  const RestoreLayout& layout);

} // namespace obrix::disk
