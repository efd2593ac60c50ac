#pragma once

#include "ImageSink.h"

#include "personalise/Personaliser.h"

#include <optional>
#include <vector>

namespace obrix::client {

// The computer's settings written into the system a restore put onto its
// disk.
struct RestoredSystemResult {
    PersonaliseResult result;
    // The partition personalised, or the one that was recognised but could
    // not be written; none when no system was recognised.
    std::optional<SinkPartition> partition;
    int number = 0; // that partition's place among the disk's, from 1
};

// Tries each partition that can hold a system (NTFS, ext2/3/4) in the
// order they lie on the disk and personalises the first system recognised;
// the others are not written. NotRecognised, with what was found on each,
// when none is a system.
RestoredSystemResult personaliseRestoredDisk(const std::vector<SinkPartition>& partitions,
                                             const ComputerSettings& settings);

} // namespace obrix::client
