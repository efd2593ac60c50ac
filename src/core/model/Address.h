#pragma once

#include "model/IpAddress.h"

#include <optional>
#include <string>
#include <string_view>

namespace obrix {

// Shown when an address range runs into 224.0.0.0 or beyond.
inline constexpr std::string_view kMsgAddressRangeExceeded =
    "TCP/IP address range exceeds allowable values\nPlease verify the addresses entered.";

// Dotted-decimal text of an address field. Blanks anywhere are ignored, an
// empty field is 0.0.0.0; otherwise exactly four numbers of at most 255.
std::optional<IpAddress> ParseAddress(std::string_view text);

// "%u.%u.%u.%u", or an empty text for 0.0.0.0.
std::string FormatAddress(const IpAddress& address);
// "%u.%u.%u.%u", 0.0.0.0 included (logs, the system's neighbour table).
std::string FormatDottedAddress(const IpAddress& address);

// First byte below 224, last byte neither 0 nor 255, not 0.0.0.0.
bool IsHostAddress(const IpAddress& address);

// Moves the address on to the next valid host address. Fails when it runs
// into 224.0.0.0 or beyond; the address then keeps the value reached.
bool NextHostAddress(IpAddress& address);

} // namespace obrix
