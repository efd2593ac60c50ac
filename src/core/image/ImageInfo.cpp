/*
 * Reads the front part of an image file into a tree of segments and flattens that tree into lists.
 * ReadImageFile sets the order: open, ReadHeader, ReadBody, then the top-level list, with one
 * handle whose position carries over from step to step. ReadBody hands ReadSegmentTree a callback
 * that supplies record bytes, so the tree building itself does not depend on a file. The tree
 * hangs from pDiskSegment, and the lists hold pointers to the same segments.
 */
#include "image/ImageInfo.h"

#include "image/CompressedFileHandle.h"
#include "image/ImageErrors.h"

#include "base/ByteStream.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace obrix {

namespace {

// Reads little-endian fields one by one through a file handle. A field the
// file ends before, or inside, keeps its value; the first error stops every
// later read.
class FieldReader {
public:
    // Keeps only a reference, so the handle must outlive the reader.
    explicit FieldReader(BasicFileHandle& file) : m_file(file) {}

    // True means that no error has occurred, not that the field was filled: after a short read
    // without an error the result is true and out is unchanged. A field longer than 64 bytes is
    // refused with kErrReadFailed.
    bool bytes(void* out, std::uint16_t n) {
        if (m_error != kImageOk)
            return false;
        std::uint8_t buf[64];
        std::uint16_t got = 0;
        if (n > sizeof buf) {
            m_error = kErrReadFailed;
            return false;
        }
        // Reading goes to a local buffer first, so a field that is cut short never reaches out in
        // part.
        m_error = m_file.Read(buf, n, &got);
        if (m_error == kImageOk && got == n)
            std::memcpy(out, buf, n);
        return m_error == kImageOk;
    }
    template <std::size_t N> bool bytes(std::array<std::uint8_t, N>& a) {
        return bytes(a.data(), N);
    }
    template <std::size_t N> bool bytes(std::array<char, N>& a) { return bytes(a.data(), N); }
    // Discards the bytes in pieces that bytes() accepts: 150 would be read as 64, 64 and 22.
    bool skip(std::uint16_t n) {
        std::uint8_t scratch[64];
        while (n > 0) {
            const std::uint16_t part = n < sizeof scratch ? n : sizeof scratch;
            if (!bytes(scratch, part))
                return false;
            n = static_cast<std::uint16_t>(n - part);
        }
        return true;
    }
    bool u8(std::uint8_t& v) { return bytes(&v, 1); }
    bool u16(std::uint16_t& v) {
        // The bytes start out as the present value, so that putting them together again gives the
        // same number when nothing was read: 0x1234 becomes 34 12 and then 0x1234 again.
        std::uint8_t b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)};
        const bool ok = bytes(b, 2);
        v = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
        return ok;
    }
    bool u32(std::uint32_t& v) {
        std::uint8_t b[4];
        for (int i = 0; i < 4; ++i)
            b[i] = std::uint8_t(v >> (8 * i));
        const bool ok = bytes(b, 4);
        v = std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
            (std::uint32_t(b[3]) << 24);
        return ok;
    }
    // The signed readers go through the unsigned ones, which keeps the bit pattern: FF FF is read
    // as 65535 and becomes -1.
    bool i16(std::int16_t& v) {
        std::uint16_t u = static_cast<std::uint16_t>(v);
        const bool ok = u16(u);
        v = static_cast<std::int16_t>(u);
        return ok;
    }
    bool i32(std::int32_t& v) {
        std::uint32_t u = static_cast<std::uint32_t>(v);
        const bool ok = u32(u);
        v = static_cast<std::int32_t>(u);
        return ok;
    }

    int error() const { return m_error; }

private:
    BasicFileHandle& m_file;
    int m_error = kImageOk;
};

// Fields of one segment record, up to and including its child count; a
// field the record ends before, or inside, keeps its value. Whether the
// record was whole.
bool parseSegmentRecord(ByteReader& in, Segment& s, std::uint16_t& childCount) {
    // The calls follow the order of the fields in the record. The && chain stops at the first
    // field that does not fit, so a short field cannot shift the ones after it.
    bool ok = in.u16(s.nLevel) && in.i16(s.contentType) && in.u8(s.bSystemID) &&
              in.u32(s.lStartBlock) && in.i32(s.lSizeInBlocks) && in.u32(s.dwEngineValueA) &&
              in.u32(s.dwEngineValueB);
    for (std::int32_t& c : s.alClusterCount)
        ok = ok && in.i32(c);
    return ok && in.bytes(s.abEngineDataA) && in.bytes(s.abEngineDataB) && in.i16(s.nTableSlot) &&
           in.u8(s.bBootable) && in.bytes(s.abWideBlocks) && in.u16(childCount);
}

} // namespace

ImageInfo::ImageInfo() {
    // The non-throwing new lets a failed allocation be reported as the image reader's own
    // exception type.
    pDiskSegment = new (std::nothrow) Segment;
    if (!pDiskSegment) {
        std::fputs("ImageInfo::ImageInfo() throwing Bad_Alloc.\n", stderr);
        throw Bad_Alloc();
    }
}

ImageInfo::~ImageInfo() {
    delete pDiskSegment;
}

// Expects the handle to stand at the first byte after what Open has read, and leaves it where
// ReadBody goes on. Results of the single reads can be dropped because the first error sticks and
// is returned at the end.
int ImageInfo::ReadHeader(BasicFileHandle& file) {
    FieldReader in(file);
    in.u32(dwHeaderWord) && in.u16(nHeaderShort);
    for (std::int32_t& v : tmCreated)
        in.i32(v);
    in.bytes(szTag) && in.bytes(abHeaderExtra);
    return in.error();
}

// Must follow ReadHeader on the same handle, since it reads on from the current position.
int ImageInfo::ReadBody(BasicFileHandle& file) {
    FieldReader in(file);
    if (!(in.u16(geometry.numCylinders) && in.u16(geometry.numHead) &&
          in.u16(geometry.numSectors) && in.skip(16)))
        return in.error();
    int readError = kImageOk;
    const SegmentTreeStatus status =
        ReadSegmentTree([&](std::uint8_t* out, std::size_t n) -> std::ptrdiff_t {
            std::uint16_t got = 0;
            // The tree reader only learns that a read failed, as -1. The code itself is kept in
            // readError, so that the ReadFailed case can return it.
            readError = file.Read(out, static_cast<std::uint16_t>(n), &got);
            return readError == kImageOk ? std::ptrdiff_t(got) : -1;
        });
    switch (status) {
    case SegmentTreeStatus::Ok:
        return kImageOk;
    case SegmentTreeStatus::ReadFailed:
        return readError;
    // Both limits share one code, so the message on stderr is what tells them apart.
    case SegmentTreeStatus::TooDeep:
        std::fputs("Segment tree nested too deeply.\n", stderr);
        return kErrAppendFailed;
    case SegmentTreeStatus::TooMany:
        std::fputs("Too many disk segments.\n", stderr);
        return kErrAppendFailed;
    case SegmentTreeStatus::OutOfMemory:
        break;
    }
    return kErrOutOfMemory;
}

const char* segmentTreeProblem(SegmentTreeStatus status) {
    switch (status) {
    case SegmentTreeStatus::Ok:
        return "no problem";
    case SegmentTreeStatus::ReadFailed:
        return "the segment tree cannot be read";
    case SegmentTreeStatus::TooDeep:
        return "the segment tree is nested too deeply";
    case SegmentTreeStatus::TooMany:
        return "the segment tree holds too many segments";
    case SegmentTreeStatus::OutOfMemory:
        break;
    }
    return "out of memory";
}

// Records come parent first, each followed by the whole subtree of its first child, then of the
// next. The source is asked for one record at a time and returns the bytes it delivered, 0 at the
// end or a negative number on failure. An early end is not an error: the segments read so far are
// kept and the result is still Ok.
SegmentTreeStatus ImageInfo::ReadSegmentTree(const SegmentRecordSource& source) {
    // Depth first without recursion; each open entry is a segment and the
    // children still to read into it.
    struct Open {
        Segment* segment;
        std::uint16_t left;
    };
    std::vector<Open> open;
    int total = 1; // the root
    bool ended = false;
    // One record into s; false when the source has ended before it.
    auto readOne = [&](Segment& s, SegmentTreeStatus& status) -> bool {
        std::array<std::uint8_t, Segment::kRecordSize> record{};
        const std::ptrdiff_t got = source(record.data(), record.size());
        if (got < 0) {
            status = SegmentTreeStatus::ReadFailed;
            return false;
        }
        if (got == 0) {
            ended = true;
            return false;
        }
        ByteReader in(record.data(), std::size_t(got));
        std::uint16_t children = 0;
        // A cut-off record ends the reading, but its segment is kept with the fields that did
        // arrive. Its children are not looked for, as the child count is the last field.
        ended = !parseSegmentRecord(in, s, children);
        if (children > 0 && !ended)
            open.push_back({&s, children});
        return true;
    };
    SegmentTreeStatus status = SegmentTreeStatus::Ok;
    pDiskSegment->deleteChildren();
    // The root exists already, so the return value is not needed; the loop tests status and ended
    // instead.
    readOne(*pDiskSegment, status);
    while (status == SegmentTreeStatus::Ok && !ended && !open.empty()) {
        Open& top = open.back();
        if (top.left == 0) {
            open.pop_back();
            continue;
        }
        --top.left;
        // With only the root open the size is 1, the depth of its children; inside a container
        // below the root it is 2. The test comes before the record is read.
        if (int(open.size()) > kMaxSegmentDepth) // the child's depth
            return SegmentTreeStatus::TooDeep;
        if (++total > kMaxSegments)
            return SegmentTreeStatus::TooMany;
        // The parent is copied out because readOne may push onto open, which can move the entries
        // and leave top dangling.
        Segment* parent = top.segment;
        auto child = std::unique_ptr<Segment>(new (std::nothrow) Segment);
        if (!child)
            return SegmentTreeStatus::OutOfMemory;
        Segment* made = child.get();
        if (!readOne(*made, status))
            break; // the child is not made
        // If the segment cannot be added, child still owns it and frees it. An entry for it may be
        // on the open stack by then, so the function has to return at once.
        if (parent->children.addItem(made) < 0)
            return SegmentTreeStatus::OutOfMemory;
        // From here on the segment belongs to its parent's list.
        child.release();
    }
    if (status != SegmentTreeStatus::Ok)
        return status;
    return rebuildLinearSegmentMap() == kImageOk ? SegmentTreeStatus::Ok
                                                 : SegmentTreeStatus::OutOfMemory;
}

// Lists each parent before its children. A root with A, a container C holding D and E, and then B
// gives root, A, C, D, E, B. Children of a segment that is not a container stay out of the list.
int ImageInfo::rebuildLinearSegmentMap() {
    segmentList.clear();
    // Depth first without recursion: each entry is a container and the next
    // child of it to visit.
    std::vector<std::pair<const Segment*, int>> open;
    if (segmentList.addItem(pDiskSegment) < 0)
        return kErrAppendFailed;
    if (pDiskSegment->contentType == kContentContainer)
        open.emplace_back(pDiskSegment, 0);
    while (!open.empty()) {
        auto& [container, next] = open.back();
        if (next >= container->children.count()) {
            open.pop_back();
            continue;
        }
        // The position moves on before emplace_back below, which can move the entries and make
        // container and next invalid.
        Segment* child = container->children[next++];
        if (segmentList.addItem(child) < 0)
            return kErrAppendFailed;
        if (child->contentType == kContentContainer)
            open.emplace_back(child, 0);
    }
    return kImageOk;
}

// Appends to the list without clearing it and looks only at the root's direct children. A
// container is added as one item, and what it holds is not visited.
int ImageInfo::GetTopLevelSegments(Map<Segment*>& list) const {
    const Map<Segment*>& top = pDiskSegment->children;
    for (int i = 0; i < top.count(); ++i) {
        Segment* s = top[i];
        // The GPT areas hold the table, like the boot record area.
        if (s->contentType == kContentFree || s->contentType == kContentBootRecord ||
            s->contentType == kContentGptHeader || s->contentType == kContentGptBackup)
            continue;
        if (list.addItem(s) < 0)
            return kErrAppendFailed;
    }
    return kImageOk;
}

int ReadImageFile(const std::string& path, ImageInfo& info, DescriptionBlock& description,
                  CreationTime& created) {
    CompressedFileHandle file;
    // Copies the text block on every way out, failed opens included. It is declared after file, so
    // it is destroyed first, while the handle still exists.
    struct CopyDescription {
        CompressedFileHandle& file;
        DescriptionBlock& out;
        ~CopyDescription() { out = file.textBlock(); }
    } copyOnExit{file, description};

    int rc = file.Open(path, BasicFileHandle::kModeRead);
    if (rc != kImageOk)
        return rc;
    // The header and body are read with compression off. The file's own type is set aside here and
    // put back once both have been read.
    const unsigned type = file.compressionType();
    file.setCompressionType(CompressedFileHandle::kTypeNone);
    rc = info.ReadHeader(file);
    if (rc != kImageOk)
        return rc;
    // Set before the body is read, so the caller has the creation time even when the segment tree
    // turns out to be unreadable.
    created = info.tmCreated;
    rc = info.ReadBody(file);
    if (rc != kImageOk)
        return rc;
    file.setCompressionType(type);

    Map<Segment*> top;
    rc = info.GetTopLevelSegments(top);
    if (rc != kImageOk) {
        std::fprintf(stderr, "Error %d getting list of disk segments. (gdi)\n", rc);
        return rc;
    }
    if (top.count() == 0) {
        std::fputs("No partitions to process. (gdi)\n", stderr);
        return kErrNoPartitions;
    }
    // Closed explicitly so that a failing close becomes the result.
    rc = file.Close();
    return rc != kImageOk ? rc : top.count();
}

} // namespace obrix
