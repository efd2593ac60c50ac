/*
 * Converts node addresses between text and bytes and looks up a computer's recorded addresses in a
 * plain list. Parsing consumes the text from the front, one byte and one separator at a time, and
 * formatting gives text that parses back to the same bytes.
 */
#include "remote/RemoteTarget.h"

#include <charconv>
#include <cstdio>

namespace obrix {

std::optional<NodeAddress> parseNodeAddress(std::string_view text) {
    NodeAddress node{};
    for (std::size_t i = 0; i < node.size(); ++i) {
        if (text.size() < 2)
            return std::nullopt;
        unsigned v = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + 2, v, 16);
        // Both characters must be digits: "1:" stops after one and is refused, as is "0x".
        if (ec != std::errc() || p != text.data() + 2)
            return std::nullopt;
        node[i] = static_cast<std::uint8_t>(v);
        text.remove_prefix(2);
        if (i + 1 < node.size()) {
            // Each separator is checked alone, so ':' and '-' may be mixed.
            if (text.empty() || (text[0] != ':' && text[0] != '-'))
                return std::nullopt;
            text.remove_prefix(1);
        }
    }
    if (!text.empty())
        return std::nullopt;
    return node;
}

std::string formatNodeAddress(const NodeAddress& mac) {
    // Six digit pairs, five colons and the terminating NUL make 18.
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return buf;
}

std::optional<RemoteTarget> RemoteTargetList::targetFor(const Uid& computer) const {
    for (const auto& t : m_targets)
        if (t.uidComputer == computer)
            return t;
    return std::nullopt;
}

} // namespace obrix
