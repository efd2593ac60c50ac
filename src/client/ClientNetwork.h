#pragma once

#include "remote/RemoteTarget.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace obrix::client {

using Ipv4 = std::array<std::uint8_t, 4>;

// What the client announces of the interface it is cloned over.
struct InterfaceInfo {
    std::string name;
    NodeAddress mac{};
    Ipv4 address{};
    std::uint8_t prefix = 0;
    Ipv4 broadcast{};
};

// The hardware address and first IPv4 address of an interface; nothing,
// with a reason, when it has no IPv4 address or does not exist.
std::optional<InterfaceInfo> readInterface(const std::string& name, std::string* error);

std::string formatIpv4(const Ipv4& a);

} // namespace obrix::client
