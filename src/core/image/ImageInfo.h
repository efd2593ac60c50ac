#pragma once

#include "image/BasicFileHandle.h"
#include "image/Map.h"
#include "image/Segment.h"

#include <array>
#include <cstdint>
#include <string>

namespace obrix {

struct Geometry {
    std::uint16_t numCylinders = 0;
    std::uint16_t numHead = 0;
    std::uint16_t numSectors = 0; // per track
};

using CreationTime = std::array<std::int32_t, 9>; // broken-down local time
using DescriptionBlock = std::array<char, 512>;

// The metadata of one image file: header fields, geometry and the segment
// tree. The leading part of the file is read field by field; a file that
// ends early leaves the unread fields at their defaults.
class ImageInfo {
public:
    // Nesting deeper than this, or more segments in all than this, is taken
    // for a damaged file: real disks stay far below both.
    static constexpr int kMaxSegmentDepth = 256;
    static constexpr int kMaxSegments = 65535;

    // Throws Bad_Alloc when the root segment cannot be made.
    ImageInfo();
    ~ImageInfo();
    ImageInfo(const ImageInfo&) = delete;
    ImageInfo& operator=(const ImageInfo&) = delete;

    // Header word, header short, creation time, tag and 8 kept bytes.
    int ReadHeader(BasicFileHandle& file);
    // Geometry, then the segment tree, then the linear list.
    int ReadBody(BasicFileHandle& file);
    // The root, then every segment inside a container, each container
    // followed by its contents. 0 or -31.
    int rebuildLinearSegmentMap();
    // Appends the root's children other than free space, boot records and the
    // GPT areas.
    int GetTopLevelSegments(Map<Segment*>& list) const;

    int segmentCount() const { return segmentList.count(); }
    Segment* segment(int i) const { return segmentList[i]; }

    Geometry geometry;
    Segment* pDiskSegment = nullptr; // owned, never null
    Map<Segment*> segmentList;       // not owning
    std::uint32_t dwHeaderWord = 0;
    std::uint16_t nHeaderShort = 0;
    std::array<char, 10> szTag{};
    std::array<std::uint8_t, 8> abHeaderExtra{};
    CreationTime tmCreated{};
};

// Reads one image file. Returns the number of top-level partitions (1 or
// more) or an error code (11 or above, or -31). The description block and,
// once the header is read, the creation time are copied to the caller.
int ReadImageFile(const std::string& path, ImageInfo& info, DescriptionBlock& description,
                  CreationTime& created);

} // namespace obrix
