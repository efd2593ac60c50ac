/*
 * Turns an in-memory image layout into the bytes of an image file, and can put them on disk. The
 * bytes are built front to back in one ByteWriter: description block, header fields, geometry,
 * segment tree, then disk data. No offsets are stored, so the order of the writes is itself the
 * format. A layout that breaks a limit gives no bytes at all, and the reason goes to the error
 * string if the caller passed one.
 */
#include "image/ImageWriter.h"

#include "base/ByteStream.h"
#include "base/WholeFile.h"
#include "image/Lzs.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace obrix {

namespace {

// Writes one record, then calls itself for the children, so each record is followed directly by
// its whole subtree. On false the writer already holds part of the tree, and the caller must drop
// it.
bool writeSegment(ByteWriter& w, const SegmentSpec& s, int depth, std::string* error) {
    if (depth > ImageInfo::kMaxSegmentDepth) {
        if (error)
            *error = "segment tree nested too deeply";
        return false;
    }
    // The count is stored in 16 bits: 65536 children would be written as 0.
    if (s.children.size() > 0xFFFF) {
        if (error)
            *error = "more than 65535 children in one segment";
        return false;
    }
    w.u16(s.nLevel.value_or(static_cast<std::uint16_t>(depth)));
    w.i16(s.contentType);
    w.u8(s.bSystemID);
    w.u32(s.lStartBlock);
    w.i32(s.lSizeInBlocks);
    w.u32(s.dwEngineValueA);
    w.u32(s.dwEngineValueB);
    for (std::int32_t c : s.alClusterCount)
        w.i32(c);
    w.bytes(s.abEngineDataA);
    w.bytes(s.abEngineDataB);
    w.i16(s.nTableSlot);
    w.u8(s.bBootable);
    w.bytes(s.abWideBlocks);
    // A preset childCount is written as given, while the loop below still writes the children
    // really present, so the two can differ.
    w.u16(s.childCount.value_or(static_cast<std::uint16_t>(s.children.size())));
    for (const SegmentSpec& c : s.children)
        if (!writeSegment(w, c, depth + 1, error))
            return false;
    return true;
}

void writeLzsBlocks(ByteWriter& w, const std::string& data) {
    lzs::Compressor compressor;
    std::string block(lzs::compressBound(CompressedFileHandle::kOutputBufferSize), '\0');
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    std::size_t left = data.size();
    while (left > 0) {
        std::size_t srcCount = std::min(left, CompressedFileHandle::kOutputBufferSize);
        // Kept apart from srcCount, which is handed to the compressor, so that the loop advances
        // by the full input taken.
        const std::size_t part = srcCount;
        std::uint8_t* dst = reinterpret_cast<std::uint8_t*>(block.data());
        std::size_t dstCount = block.size();
        const std::uint8_t* src = p;
        // The buffer holds the worst case, so this cannot run out of room.
        compressor.compress(src, srcCount, dst, dstCount, lzs::kFlagFlush);
        // dstCount now holds the room left: 9000 bytes of room with 8500 left means a block of
        // 500.
        const std::size_t length = block.size() - dstCount;
        w.u32(CompressedFileHandle::kBlockMarker);
        w.u32(static_cast<std::uint32_t>(length));
        w.bytes(block.data(), length);
        p += part;
        left -= part;
    }
}

} // namespace

void setSegmentBlocks(SegmentSpec& s, std::uint64_t start, std::uint64_t size) {
    s.lStartBlock = std::uint32_t(std::min<std::uint64_t>(start, UINT32_MAX));
    s.lSizeInBlocks = std::int32_t(std::min<std::uint64_t>(size, INT32_MAX));
    // Clears values from an earlier call, since the early return below leaves these bytes
    // untouched.
    s.abWideBlocks.fill(0);
    // Images of disks up to 1 TiB stay as they were, byte for byte.
    if (start <= UINT32_MAX && size <= std::uint64_t(INT32_MAX))
        return;
    // Low byte first, start in bytes 0-7 and size in 8-15: a size of 2147483648 blocks is capped
    // to 2147483647 above and sets byte 11 to 0x80.
    for (int i = 0; i < 8; ++i) {
        s.abWideBlocks[std::size_t(i)] = std::uint8_t(start >> (8 * i));
        s.abWideBlocks[std::size_t(8 + i)] = std::uint8_t(size >> (8 * i));
    }
}

std::optional<std::string> serializeImage(const ImageSpec& layout, std::string* error) {
    // Exactly 512 bytes is accepted and leaves no room for a closing NUL.
    if (layout.description.size() > CompressedFileHandle::kTextBlockSize) {
        if (error)
            *error = "description longer than 512 bytes";
        return std::nullopt;
    }
    ByteWriter w;
    w.bytes(layout.description.data(), layout.description.size());
    for (std::size_t i = layout.description.size(); i < CompressedFileHandle::kTextBlockSize; ++i)
        w.u8(0);
    w.u32(layout.magic);
    w.u32(layout.version);
    w.u32(layout.compressionType);
    w.u32(0);
    w.bytes(layout.engineData);
    const std::array<std::uint8_t, 16> unused{};
    w.bytes(unused);
    w.u32(layout.dwHeaderWord);
    w.u16(layout.nHeaderShort);
    for (std::int32_t v : layout.tmCreated)
        w.i32(v);
    w.bytes(layout.szTag);
    w.bytes(layout.abHeaderExtra);
    w.u16(layout.geometry.numCylinders);
    w.u16(layout.geometry.numHead);
    w.u16(layout.geometry.numSectors);
    w.bytes(unused);
    if (!writeSegment(w, layout.root, 0, error))
        return std::nullopt;
    // Only the disk data is ever compressed; with any type other than kTypeLzs it is stored as it
    // stands.
    if (layout.compressionType == CompressedFileHandle::kTypeLzs)
        writeLzsBlocks(w, layout.diskData);
    else
        w.bytes(layout.diskData.data(), layout.diskData.size());
    return w.take();
}

bool writeImageFile(const std::filesystem::path& path, const ImageSpec& layout,
                    std::string* error) {
    // The bytes are complete before the path is touched, so a refused layout writes nothing there.
    const std::optional<std::string> bytes = serializeImage(layout, error);
    return bytes && writeFileAtomically(path, *bytes, error);
}

} // namespace obrix
