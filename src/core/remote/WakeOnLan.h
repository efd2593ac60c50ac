#pragma once

#include "remote/RemoteCommand.h"
#include "remote/RemoteTarget.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace obrix {

class RemoteTransport;

namespace wake_on_lan {
inline constexpr std::size_t kPacketSize = 102;
// The discard port, where network cards look for the packet.
inline constexpr std::uint16_t kPort = 9;
// Paced like the reboot requests: a pause after every batch of computers.
inline constexpr std::size_t kBatch = CRemoteCommand::kBatch;
inline constexpr std::chrono::milliseconds kPause = CRemoteCommand::kPause;
} // namespace wake_on_lan

// Six bytes 0xFF, then the node address sixteen times.
std::array<std::uint8_t, wake_on_lan::kPacketSize> wakeOnLanPacket(const NodeAddress& node);

// Whether a node address can be woken: not all zero, not a group address
// (the low bit of the first byte), which no card answers to.
bool isWakeableNode(const NodeAddress& node);

struct WakeTarget {
    NetworkNumber broadcast{}; // the directed broadcast address of its network
    NodeAddress node{};
};

struct WakeResult {
    std::size_t sent = 0;
    std::vector<std::string> failures; // one line per computer not woken
};

// Sends each target its magic packet through `transport` (for the network:
// UdpRemoteTransport on wake_on_lan::kPort), pausing after every batch.
// A failed send is reported and the others still go out.
WakeResult sendWakeOnLan(const std::vector<WakeTarget>& targets, RemoteTransport& transport,
                         const RemotePause& pause = realRemotePause);

} // namespace obrix
