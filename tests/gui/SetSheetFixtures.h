/*
 * Writes a partitioned disk image from fixed values, so that tests can load a known layout without
 * a stored file.
 */
#pragma once

#include "image/ContentType.h"
#include "image/ImageWriter.h"

#include "support/TempDir.h"

#include <string>

namespace obrix::test {

// A small image file: a 2000 MB disk with a FAT16 and an NTFS partition.
inline std::string writeSmallImage(const TempDir& dir, const std::string& name) {
    // Sizes are in blocks of 512 bytes, 2048 to the megabyte: 500 MB is 1024000 blocks.
    constexpr std::int32_t kMB = 2048;
    SegmentSpec fat;
    fat.contentType = kTypeFat16;
    fat.bSystemID = 6;
    fat.lSizeInBlocks = 500 * kMB;
    // Halves the count at each step: 8000 at index 0, 1000 at index 3, 500 at index 4 and 62 at
    // index 7, where the shift drops the fraction.
    for (int e = 0; e < 8; ++e)
        fat.alClusterCount[e] = e <= 3 ? 1000 << (3 - e) : 1000 >> (e - 3);
    SegmentSpec ntfs;
    ntfs.contentType = kTypeNtfs;
    ntfs.bSystemID = 7;
    ntfs.lSizeInBlocks = 700 * kMB;
    ImageSpec layout;
    layout.description = "Lab image";
    layout.tmCreated = {9, 3, 14, 7, 0, 98, 3, 6, 0};
    layout.geometry = {1024, 255, 63};
    layout.root.contentType = kTypeContainer;
    layout.root.lSizeInBlocks = 2000 * kMB;
    // The partitions take 1200 of the 2000 MB, which leaves 800 MB free for planning.
    layout.root.children = {fat, ntfs};
    const std::string path = (dir / name).string();
    writeImageFile(path, layout);
    return path;
}

} // namespace obrix::test
