#pragma once

#include "personalise/ComputerSettings.h"

#include <optional>
#include <string>
#include <string_view>

namespace obrix {

// The rules every value meets before it is written into a restored system,
// so that a bad value stops the personalisation instead of the system's
// first start. Each returns why a value is refused, or nothing.

// A host name label: letters, digits and '-', 1..63, no '-' at either end.
bool isHostLabel(std::string_view s);
// A DNS name: host labels separated by '.', at most 253 characters.
bool isDnsName(std::string_view s);
// The prefix length of a contiguous netmask; nothing for any other mask.
std::optional<int> netmaskPrefix(const IpAddress& mask);
// Checks the TCP/IP part: a static address must be a host address with a
// contiguous mask and a gateway inside its network.
std::optional<std::string> tcpIpProblem(const ComputerSettings& s);

} // namespace obrix
