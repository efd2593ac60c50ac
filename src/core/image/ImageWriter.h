#pragma once

#include "image/CompressedFileHandle.h"
#include "image/ImageInfo.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace obrix {

// A segment record to write, with its children.
struct SegmentSpec {
    std::optional<std::uint16_t> nLevel; // default: the depth in the tree
    std::int16_t contentType = 0;
    std::uint8_t bSystemID = 0;
    std::uint32_t lStartBlock = 0;
    std::int32_t lSizeInBlocks = 0;
    std::uint32_t dwEngineValueA = 0;
    std::uint32_t dwEngineValueB = 0;
    std::array<std::int32_t, 8> alClusterCount{};
    std::array<std::uint8_t, 32> abEngineDataA{};
    std::array<std::uint8_t, 32> abEngineDataB{};
    std::int16_t nTableSlot = -1;
    std::uint8_t bBootable = 0;
    std::array<std::uint8_t, 16> abWideBlocks{}; // see Segment
    // Written as the child count instead of children.size(), to make files
    // that claim more (or fewer) children than they hold.
    std::optional<std::uint16_t> childCount;
    std::vector<SegmentSpec> children;
};

// Sets the segment's first block and size: in the 32-bit fields, and where
// either does not fit there (beyond 2^32 - 1 and 2^31 - 1 blocks) in the
// 64-bit ones as well, the 32-bit fields then holding the values capped.
void setSegmentBlocks(SegmentSpec& s, std::uint64_t start, std::uint64_t size);

// Everything an image file's leading part holds, plus its disk data.
struct ImageSpec {
    std::string description; // at most 512 bytes; a 512-byte text has no NUL
    std::uint32_t magic = CompressedFileHandle::kMagic;
    std::uint32_t version = CompressedFileHandle::kVersion;
    std::uint32_t compressionType = CompressedFileHandle::kTypeNone;
    CompressedFileHandle::EngineData engineData{};
    std::uint32_t dwHeaderWord = 0;
    std::uint16_t nHeaderShort = 0;
    CreationTime tmCreated{};
    std::array<char, 10> szTag{};
    std::array<std::uint8_t, 8> abHeaderExtra{};
    Geometry geometry;
    SegmentSpec root;
    // Written after the tree: plain, or in LZS blocks of up to 32 KiB with
    // the history kept across blocks when the compression type is 2.
    std::string diskData;
};

// The bytes of the image file. Fails (with a reason) only for a description
// longer than its block or a tree nested deeper than the reader accepts.
std::optional<std::string> serializeImage(const ImageSpec& layout, std::string* error = nullptr);

// Serialises and replaces the file whole.
bool writeImageFile(const std::filesystem::path& path, const ImageSpec& layout,
                    std::string* error = nullptr);

} // namespace obrix
