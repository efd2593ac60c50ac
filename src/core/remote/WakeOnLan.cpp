/*
 * Builds Wake-on-LAN packets and sends one per target, in list order, through the transport the
 * caller supplies. A node address that fails the check, or a send that fails, adds a line to the
 * failures and the loop goes on, so the sent count and the failure lines together match the number
 * of targets.
 */
#include "remote/WakeOnLan.h"

#include "remote/RemoteTransport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace obrix {

std::array<std::uint8_t, wake_on_lan::kPacketSize> wakeOnLanPacket(const NodeAddress& node) {
    std::array<std::uint8_t, wake_on_lan::kPacketSize> packet{};
    std::fill_n(packet.begin(), 6, std::uint8_t{0xFF});
    // Copy i starts at byte 6 + i * 6: the last, i = 15, fills bytes 96 to 101.
    for (std::size_t i = 0; i < 16; ++i)
        std::copy(node.begin(), node.end(), packet.begin() + 6 + i * node.size());
    return packet;
}

bool isWakeableNode(const NodeAddress& node) {
    return node != NodeAddress{} && (node[0] & 0x01) == 0;
}

WakeResult sendWakeOnLan(const std::vector<WakeTarget>& targets, RemoteTransport& transport,
                         const RemotePause& pause) {
    WakeResult result;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const WakeTarget& t = targets[i];
        if (!isWakeableNode(t.node)) {
            result.failures.push_back(formatNodeAddress(t.node) + ": not a wakeable node address");
            continue;
        }
        const auto packet = wakeOnLanPacket(t.node);
        // Cleared so that an older error is not reported when a send fails without setting errno.
        errno = 0;
        const auto sent = transport.send(t.broadcast, packet);
        if (sent == static_cast<std::ptrdiff_t>(packet.size()))
            ++result.sent;
        else
            result.failures.push_back(formatNodeAddress(t.node) + ": " +
                                      (sent < 0 && errno ? std::strerror(errno) : "short send"));
        if ((i + 1) % wake_on_lan::kBatch == 0 && i + 1 < targets.size())
            pause(wake_on_lan::kPause);
    }
    return result;
}

} // namespace obrix
