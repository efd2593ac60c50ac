#pragma once

#include "base/ByteStream.h"
#include "base/FixedText.h"
#include "base/OwningList.h"
#include "model/PartitionEntry.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace obrix {

// A reference to an image file: what the console knows of the image and how
// each of its partitions is to be sized on the target drive.
struct CImageRef {
    FixedText<260> szPath;
    std::uint8_t bReservedA = 0;
    std::uint8_t bReservedB = 0;
    std::uint8_t bReservedC = 0;
    // Calendar fields: seconds, minutes, hours, day of month, month (0-11),
    // years since 1900, day of week, day of year, daylight-saving flag.
    std::array<std::int32_t, 9> tmCreated{};
    FixedText<32> szSwitches;
    std::array<std::uint8_t, 8> abReserved{};
    FixedText<512> szDescription; // memory only, read from the image
    OwningList<CPartitionEntry> lstPartitions;
    std::uint16_t nOrigDriveSize = 0;
    std::uint16_t nMinDriveSize = 0;

    static constexpr std::size_t kFixedStoredSize = 345;

    CImageRef() = default;
    explicit CImageRef(std::string_view path) { szPath.assign(path); }

    // Copies everything but the description and the reserved block.
    void copyFrom(const CImageRef& other);
    // Copies every field. Foreign image lists, which the console only keeps,
    // are copied this way so that their reserved blocks are written back.
    void copyWholeFrom(const CImageRef& other);
    // Copies the user's choices to a reference with the same partitions.
    void copyResizeSettingsTo(CImageRef& other) const;

    bool write(ByteWriter& w) const;
    bool read(ByteReader& r);
};

} // namespace obrix
