#pragma once

#include <cstdint>

namespace obrix {

// The sizing record of one listed segment: made by the planner and consumed
// when a set's partition entries are built. A new record is all zero.
struct PartResizeInfo {
    std::uint8_t bResizeable = 0;
    std::uint8_t bSystemID = 0;
    std::uint8_t bBootable = 0;
    std::uint8_t bRestoreFlag = 0;
    std::uint8_t bSegNum = 0; // index in segmentList, low 8 bits
    std::uint8_t bEntryFlag = 0;
    std::uint8_t bExtPart = 0; // inside a container
    std::uint8_t bResizeMode = 0;
    std::uint32_t nResizeValue = 0;
    std::int32_t nPartNum = 0;
    std::int32_t nSmallestClusterSizeInBlocks = 0;
    std::int32_t nLargestClusterSizeInBlocks = 0;
    std::uint32_t nNewClusterSizeInBlocks = 0;
    float fPercentOrgDrive = 0.0f;
    // Block counts in 64 bits, so that disks beyond 1 TiB plan.
    std::uint64_t lMinPartSizeInBlocks = 0;
    std::uint64_t lMaxPartSizeInBlocks = 0;
    std::uint32_t lMaxFATEntries = 0;
    std::int64_t lOldSizeInBlocks = 0;
    std::uint64_t lNewSizeInBlocks = 0;
    std::int16_t contentType = 0; // plus 20 inside a container
};

} // namespace obrix
