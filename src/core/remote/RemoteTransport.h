#pragma once

#include "remote/RemoteTarget.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace obrix {

class SettingsStore;

// Carries one request datagram to every computer of one network.
class RemoteTransport {
public:
    virtual ~RemoteTransport() = default;
    // Returns the number of bytes sent, or -1 when nothing could be sent.
    virtual std::ptrdiff_t send(const NetworkNumber& network,
                                std::span<const std::uint8_t> datagram) = 0;
};

// UDP over IPv4 with broadcast enabled: the network bytes are the directed
// broadcast address of the client's subnet, in the order they are stored.
// One socket per datagram, opened and closed around the send.
class UdpRemoteTransport final : public RemoteTransport {
public:
    static constexpr std::uint16_t kDefaultPort = 34910; // 0x885E

    explicit UdpRemoteTransport(std::uint16_t port = kDefaultPort) : m_port(port) {}
    // The port from "Remote"/"Port"; the default when unset or out of range.
    static std::uint16_t portFromSettings(const SettingsStore& settings);

    std::ptrdiff_t send(const NetworkNumber& network,
                        std::span<const std::uint8_t> datagram) override;
    std::uint16_t port() const { return m_port; }

private:
    std::uint16_t m_port;
};

} // namespace obrix
