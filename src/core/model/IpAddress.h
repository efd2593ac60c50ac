#pragma once

#include "base/ByteStream.h"

#include <array>
#include <cstdint>

namespace obrix {

// A TCP/IP address as the files hold it: 4 bytes in network order, the first
// number of the dotted form first.
struct IpAddress {
    std::array<std::uint8_t, 4> bytes{};

    bool isZero() const { return bytes == std::array<std::uint8_t, 4>{}; }
    std::uint32_t toHostOrder() const {
        return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
               (std::uint32_t(bytes[2]) << 8) | bytes[3];
    }
    static IpAddress fromHostOrder(std::uint32_t v) {
        return IpAddress{{std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
                          std::uint8_t(v)}};
    }

    void write(ByteWriter& w) const { w.bytes(bytes); }
    bool read(ByteReader& r) { return r.bytes(bytes); }

    bool operator==(const IpAddress&) const = default;
};

} // namespace obrix
