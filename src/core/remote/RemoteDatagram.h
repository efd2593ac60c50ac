#pragma once

#include "remote/RemoteTarget.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace obrix {

// The two request datagrams the clients understand. Both are sent whole:
// kind, a second header byte, the node count n, then fixed node slots; the
// execute datagram adds a 256-byte NUL-terminated command line.
namespace remote_layout {
inline constexpr std::uint8_t kRebootKind = 0xF0;
inline constexpr std::uint8_t kRebootSecond = 2;
inline constexpr std::size_t kRebootSlots = 50;
inline constexpr std::size_t kRebootLength = 303;

inline constexpr std::uint8_t kExecuteKind = 0xF1;
inline constexpr std::uint8_t kExecuteSecond = 1;
inline constexpr std::size_t kExecuteSlots = 100;
inline constexpr std::size_t kExecuteLength = 859;

inline constexpr std::size_t kCountOffset = 2;
inline constexpr std::size_t kSlotsOffset = 3;
inline constexpr std::size_t kNodeSize = 6;
inline constexpr std::size_t kCommandOffset = 603;
inline constexpr std::size_t kCommandFieldSize = 256;
inline constexpr std::size_t kMaxCommandLength = kCommandFieldSize - 1;
} // namespace remote_layout

// A request datagram as a client reads it.
struct DecodedRemoteDatagram {
    enum class Kind { Reboot, Execute };
    Kind kind = Kind::Reboot;
    std::uint8_t second = 0;
    std::vector<NodeAddress> nodes;
    std::string commandLine; // execute only

    bool addresses(const NodeAddress& node) const;
};

// Decodes a received datagram; nothing for anything that is not exactly one
// of the two layouts (wrong kind or length, n beyond the slots, a command
// line without its terminator).
std::optional<DecodedRemoteDatagram> decodeRemoteDatagram(std::span<const std::uint8_t> bytes);

} // namespace obrix
