/*
 * Sends datagrams through the real UDP transport to a socket bound on loopback and checks what
 * arrives. The receiver has to exist before the transport, because its port, known only after
 * binding, is the transport's constructor argument. One test goes through a whole remote command
 * and decodes the bytes again, one checks the byte count returned for a raw buffer, and the last
 * checks how the port is read from settings, without a socket.
 */
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "remote/RemoteCommand.h"
#include "remote/RemoteDatagram.h"
#include "remote/RemoteTransport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace obrix {
namespace {

// A datagram socket on 127.0.0.1 with a port of the system's choosing.
class LoopbackReceiver {
public:
    // The zeroed address asks for port 0, so bind picks a free port and getsockname has to read it
    // back. If binding fails the port stays 0.
    LoopbackReceiver() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~LoopbackReceiver() { ::close(m_fd); }
    std::uint16_t port() const { return m_port; }

    // Waits on the socket, not on the clock: the datagram is already queued
    // once sendto has returned on loopback.
    std::vector<std::uint8_t> receive() {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return {};
        // Larger than the datagrams sent here (859 and 303 bytes), since recv drops whatever part
        // of a datagram does not fit.
        std::vector<std::uint8_t> buf(2048);
        auto n = ::recv(m_fd, buf.data(), buf.size(), 0);
        buf.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        return buf;
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

constexpr NetworkNumber kLoopback{127, 0, 0, 1};

TEST(UdpRemoteTransport, DeliversWholeDatagramsToALoopbackReceiver) {
    LoopbackReceiver rx;
    ASSERT_NE(rx.port(), 0);
    UdpRemoteTransport transport(rx.port());

    CExecuteCommand cmd;
    // The quotes, the semicolon and the space must come through encoding and decoding unchanged.
    ASSERT_TRUE(cmd.setCommandLine("echo 'hello; world'"));
    NodeAddress node{1, 2, 3, 4, 5, 6};
    cmd.addTarget(kLoopback, node);
    ASSERT_TRUE(cmd.send(transport, [](auto) {}));

    auto bytes = rx.receive();
    ASSERT_EQ(bytes.size(), 859u);
    auto decoded = decodeRemoteDatagram(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->addresses(node));
    EXPECT_EQ(decoded->commandLine, "echo 'hello; world'");
}

TEST(UdpRemoteTransport, ReportsTheBytesSent) {
    LoopbackReceiver rx;
    UdpRemoteTransport transport(rx.port());
    std::vector<std::uint8_t> datagram(303, 0xF0);
    EXPECT_EQ(transport.send(kLoopback, datagram), 303);
    EXPECT_EQ(rx.receive().size(), 303u);
}

TEST(UdpRemoteTransport, PortComesFromTheSettings) {
    MemorySettingsStore s;
    EXPECT_EQ(UdpRemoteTransport::portFromSettings(s), 34910);
    const auto& key = settings::kRemotePort;
    s.writeInt(key.section, key.name, 40000);
    EXPECT_EQ(UdpRemoteTransport::portFromSettings(s), 40000);
    // Values outside 1 to 65535 give the default. Cut to 16 bits, -5 would become 65531 and 65536
    // would become 0, so the range must be checked on the full int.
    for (int bad : {0, -5, 65536, 1 << 20}) {
        s.writeInt(key.section, key.name, bad);
        EXPECT_EQ(UdpRemoteTransport::portFromSettings(s), 34910) << bad;
    }
}

} // namespace
} // namespace obrix
