#pragma once

#include "base/ByteStream.h"
#include "base/FixedText.h"

#include <array>
#include <cstdint>

namespace obrix {

// The size setting of one partition of an image; 38 bytes on disk.
struct CPartitionEntry {
    std::uint8_t nPartNum = 255;
    std::uint8_t bSegNum = 255; // memory only
    std::uint8_t bSystemID = 0;
    FixedText<16> szType;
    std::uint8_t bResizeable = 0;
    std::int16_t nOrigSize = 0;
    std::int16_t nMinSize = 0;
    std::int16_t nMaxSize = 0;
    std::int16_t nNewSize = 0;
    std::uint16_t nPercent = 0;
    std::uint8_t bByPercent = 1;
    std::array<std::uint8_t, 8> abReserved{};

    static constexpr std::size_t kStoredSize = 38;

    void write(ByteWriter& w) const;
    bool read(ByteReader& r);

    bool operator==(const CPartitionEntry&) const = default;
};

} // namespace obrix
