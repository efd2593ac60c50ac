/*
 * Sends request datagrams over UDP to a network's broadcast address and takes the port from the
 * settings. Each send opens its own socket, so no connection state is kept between calls.
 */
#include "remote/RemoteTransport.h"

#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace obrix {

std::uint16_t UdpRemoteTransport::portFromSettings(const SettingsStore& settings) {
    const auto& key = settings::kRemotePort;
    int port = settings.readInt(key.section, key.name, key.fallback);
    // Checked before the cast, which would turn 70000 into 4464.
    if (port < 1 || port > 65535)
        return kDefaultPort;
    return static_cast<std::uint16_t>(port);
}

std::ptrdiff_t UdpRemoteTransport::send(const NetworkNumber& network,
                                        std::span<const std::uint8_t> datagram) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    // The system refuses to send to a broadcast address unless this option is set.
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_port);
    static_assert(sizeof to.sin_addr == std::tuple_size_v<NetworkNumber>);
    // Copied without swapping, as sin_addr holds network byte order, the order of the stored
    // bytes.
    std::memcpy(&to.sin_addr, network.data(), network.size());

    ssize_t sent;
    // A signal may interrupt the call before anything is sent, so that case is tried again.
    do {
        sent = ::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } while (sent < 0 && errno == EINTR);
    ::close(fd);
    return sent;
}

} // namespace obrix
