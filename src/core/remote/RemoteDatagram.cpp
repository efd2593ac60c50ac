/*
 * Turns received bytes into a checked request and tells whether a given node is among those it
 * names. Kind and total length together choose the layout, and the count, the nodes and the
 * command line are then read within it. A failed check yields nothing rather than a partly filled
 * result.
 */
#include "remote/RemoteDatagram.h"

#include "base/ByteStream.h"

#include <algorithm>
#include <cstring>

namespace obrix {

namespace L = remote_layout;

bool DecodedRemoteDatagram::addresses(const NodeAddress& node) const {
    return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

std::optional<DecodedRemoteDatagram> decodeRemoteDatagram(std::span<const std::uint8_t> bytes) {
    ByteReader r(bytes);
    std::uint8_t kind = 0, second = 0, n = 0;
    if (!r.u8(kind) || !r.u8(second) || !r.u8(n))
        return std::nullopt;

    DecodedRemoteDatagram d;
    std::size_t slots = 0;
    // The length has to match exactly, so a trailer must be split off before decoding.
    if (kind == L::kRebootKind && bytes.size() == L::kRebootLength) {
        d.kind = DecodedRemoteDatagram::Kind::Reboot;
        slots = L::kRebootSlots;
    } else if (kind == L::kExecuteKind && bytes.size() == L::kExecuteLength) {
        d.kind = DecodedRemoteDatagram::Kind::Execute;
        slots = L::kExecuteSlots;
    } else {
        return std::nullopt;
    }
    // Without this limit an execute count of 101 would read the first command bytes as a node.
    if (n > slots)
        return std::nullopt;
    d.second = second;
    d.nodes.resize(n);
    for (auto& node : d.nodes)
        r.bytes(node);
    if (!r.ok())
        return std::nullopt;

    if (d.kind == DecodedRemoteDatagram::Kind::Execute) {
        auto field = bytes.subspan(L::kCommandOffset, L::kCommandFieldSize);
        auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
        if (end == field.end())
            return std::nullopt;
        d.commandLine.assign(field.begin(), end);
    }
    return d;
}

} // namespace obrix
