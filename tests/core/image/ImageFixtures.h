#pragma once

#include "image/ContentType.h"
#include "image/ImageWriter.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace obrix::test {

// 1 MB in blocks.
constexpr std::int32_t kMB = 2048;

inline SegmentSpec segment(std::int16_t type, std::int32_t blocks, std::uint8_t systemId = 0) {
    SegmentSpec s;
    s.contentType = type;
    s.lSizeInBlocks = blocks;
    s.bSystemID = systemId;
    return s;
}

// A FAT-family segment whose data needs `clustersAt8` clusters of 8 blocks
// (and proportionally fewer at larger cluster sizes).
inline SegmentSpec fatSegment(std::int16_t type, std::int32_t blocks, std::int32_t clustersAt8,
                              std::uint8_t systemId = 6) {
    SegmentSpec s = segment(type, blocks, systemId);
    for (int e = 0; e < 8; ++e)
        s.alClusterCount[e] = e <= 3 ? clustersAt8 << (3 - e) : clustersAt8 >> (e - 3);
    return s;
}

// A whole disk (a container) holding the given top-level segments.
inline ImageSpec disk(std::int32_t blocks, std::vector<SegmentSpec> top) {
    ImageSpec layout;
    layout.description = "Test image";
    layout.tmCreated = {9, 3, 14, 7, 0, 98, 3, 6, 0};
    layout.geometry = {1024, 255, 63};
    layout.root = segment(kTypeContainer, blocks);
    layout.root.children = std::move(top);
    return layout;
}

inline std::string bytesOf(const ImageSpec& layout) {
    std::string error;
    auto bytes = serializeImage(layout, &error);
    EXPECT_TRUE(bytes) << error;
    return bytes.value_or(std::string());
}

inline std::string writeImage(const TempDir& dir, const std::string& name,
                              const ImageSpec& layout) {
    dir.write(name, bytesOf(layout));
    return (dir / name).string();
}

} // namespace obrix::test
