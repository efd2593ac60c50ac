#pragma once

#include "image/BasicFileHandle.h"
#include "image/Map.h"
#include "image/Segment.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace obrix {

struct Geometry {
    std::uint16_t numCylinders = 0;
    std::uint16_t numHead = 0;
    std::uint16_t numSectors = 0; // per track
};

using CreationTime = std::array<std::int32_t, 9>; // broken-down local time
using DescriptionBlock = std::array<char, 512>;

// Where the segment tree's records come from, front to back: fills up to `n`
// bytes and says how many it gave (fewer only where the file ends), or -1
// when reading failed.
using SegmentRecordSource = std::function<std::ptrdiff_t(std::uint8_t* out, std::size_t n)>;

enum class SegmentTreeStatus { Ok, ReadFailed, TooDeep, TooMany, OutOfMemory };

// What went wrong, for a message ("the segment tree is nested too deeply").
const char* segmentTreeProblem(SegmentTreeStatus status);

// The metadata of one image file: header fields, geometry and the segment
// tree. The leading part of the file is read field by field; a file that
// ends early leaves the unread fields at their defaults.
class ImageInfo {
public:
    // The format's limits, which every reader of the leading part applies
    // (the console's, the restore's): nesting deeper than this, or more
    // segments in all (the root included) than this, is taken for a damaged
    // file. Capture stays below both; a section names its segment in 16 bits.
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
    // The segment tree from its records, then the linear list: the one
    // reader of segment records. A source that ends early ends the tree
    // there: the record it ends in keeps the fields it holds, and one of
    // which no byte is left is not made into a segment.
    SegmentTreeStatus ReadSegmentTree(const SegmentRecordSource& source);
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
