#pragma once

#include "image/Map.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace obrix {

// One segment of the imaged disk: the whole disk, a partition, a container
// or free space. Owns its children; deleting a segment deletes its subtree.
struct Segment {
    static constexpr std::size_t kRecordSize = 138; // before the children

    std::uint16_t nLevel = 0; // 0 for the whole disk
    std::int16_t contentType = 0;
    std::uint8_t bSystemID = 0;
    std::uint32_t lStartBlock = 0;
    std::int32_t lSizeInBlocks = 0;
    std::uint32_t dwEngineValueA = 0; // kept, not interpreted
    std::uint32_t dwEngineValueB = 0;
    // Clusters the contents occupy at 1, 2, 4, ... 128 blocks per cluster.
    std::array<std::int32_t, 8> alClusterCount{};
    std::array<std::uint8_t, 32> abEngineDataA{}; // kept, not interpreted
    std::array<std::uint8_t, 32> abEngineDataB{};
    std::int16_t nTableSlot = -1; // partition-table slot, -1 for none
    std::uint8_t bBootable = 0;
    // Bytes 120-135, which the console does not interpret. Where a segment's
    // first block or size does not fit its 32-bit field (disks beyond 1 TiB),
    // they hold both in 64 bits, and the 32-bit fields the values capped.
    std::array<std::uint8_t, 16> abWideBlocks{};
    Map<Segment*> children;

    Segment() = default;
    ~Segment() { deleteChildren(); }
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    // The segment's first block and size: the 64-bit fields where they are
    // set and agree with the capped 32-bit ones, else the 32-bit fields (a
    // negative size counts as 0).
    std::uint64_t startBlock() const {
        std::uint64_t start = 0, size = 0;
        return wideBlocks(start, size) ? start : lStartBlock;
    }
    std::uint64_t sizeInBlocks() const {
        std::uint64_t start = 0, size = 0;
        if (wideBlocks(start, size))
            return size;
        return lSizeInBlocks > 0 ? std::uint64_t(lSizeInBlocks) : 0;
    }
    bool wideBlocks(std::uint64_t& start, std::uint64_t& size) const {
        start = size = 0;
        for (int i = 7; i >= 0; --i) {
            start = start << 8 | abWideBlocks[std::size_t(i)];
            size = size << 8 | abWideBlocks[std::size_t(8 + i)];
        }
        return size != 0 &&
               std::uint64_t(lStartBlock) == std::min<std::uint64_t>(start, 0xFFFFFFFFu) &&
               lSizeInBlocks == std::int32_t(std::min<std::uint64_t>(size, 0x7FFFFFFF));
    }

    void deleteChildren() {
        for (int i = 0; i < children.count(); ++i)
            delete children[i];
        children.clear();
    }
};

// Content-type codes the reader itself needs.
constexpr std::int16_t kContentBootRecord = 1;
constexpr std::int16_t kContentFree = 12;
constexpr std::int16_t kContentContainer = 13;
constexpr std::int16_t kContentGptHeader = 40;
constexpr std::int16_t kContentGptBackup = 41;

} // namespace obrix
