#include "model/Address.h"

#include <cstdint>
#include <cstdio>

namespace obrix {

std::optional<IpAddress> ParseAddress(std::string_view text) {
    // The field holds at most 15 digits and dots once its blanks are gone.
    char kept[16];
    std::size_t n = 0;
    for (char c : text) {
        if (c == ' ')
            continue;
        if (!((c >= '0' && c <= '9') || c == '.'))
            return std::nullopt;
        if (n == 15)
            return std::nullopt;
        kept[n++] = c;
    }
    if (n == 0)
        return IpAddress{};

    IpAddress out;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= n || kept[pos] != '.')
                return std::nullopt;
            ++pos;
        }
        if (pos >= n || kept[pos] < '0' || kept[pos] > '9')
            return std::nullopt;
        unsigned value = 0;
        while (pos < n && kept[pos] >= '0' && kept[pos] <= '9') {
            value = value * 10 + unsigned(kept[pos] - '0');
            if (value > 255)
                return std::nullopt;
            ++pos;
        }
        out.bytes[std::size_t(part)] = std::uint8_t(value);
    }
    // Text after the fourth number would otherwise be dropped unseen.
    if (pos != n)
        return std::nullopt;
    return out;
}

std::string FormatAddress(const IpAddress& address) {
    return address.isZero() ? std::string() : FormatDottedAddress(address);
}

std::string FormatDottedAddress(const IpAddress& address) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", unsigned(address.bytes[0]),
                  unsigned(address.bytes[1]), unsigned(address.bytes[2]),
                  unsigned(address.bytes[3]));
    return buf;
}

bool IsHostAddress(const IpAddress& address) {
    return address.bytes[0] < 224 && address.bytes[3] != 0 && address.bytes[3] != 255 &&
           !address.isZero();
}

bool NextHostAddress(IpAddress& address) {
    std::uint32_t v = address.toHostOrder();
    // At most two addresses (x.x.x.255 and x.x.x+1.0) are skipped in a row,
    // so this ends within three steps.
    for (;;) {
        ++v;
        address = IpAddress::fromHostOrder(v);
        if (address.bytes[0] >= 224)
            return false;
        if (IsHostAddress(address))
            return true;
    }
}

} // namespace obrix
