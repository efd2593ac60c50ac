/*
 * Sends wake packets to a loopback socket and checks the result counts, the pacing and the bytes
 * received. The pause is passed in as a callback that only records its argument, so the batching
 * is checked without waiting. The packets are read back after the whole send has returned, in the
 * order sent, since the socket queues them meanwhile.
 */
#include "remote/WakeOnLan.h"

#include "remote/RemoteTransport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace obrix {
namespace {

// A UDP socket on 127.0.0.1 at a port the system chose.
class WakeReceiver {
public:
    WakeReceiver() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port is set only when all three calls succeed, so a failed setup shows as port 0,
        // which the test asserts against before it sends.
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~WakeReceiver() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    std::uint16_t port() const { return m_port; }
    // One datagram, waiting at most two seconds for it.
    std::vector<std::uint8_t> receive() {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) != 1)
            return {};
        std::vector<std::uint8_t> buf(2048);
        const ssize_t n = ::recv(m_fd, buf.data(), buf.size(), 0);
        buf.resize(n > 0 ? std::size_t(n) : 0);
        return buf;
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

TEST(WakeOnLan, SendsTheMagicPacketOfEachNodePacedInBatches) {
    WakeReceiver receiver;
    ASSERT_NE(receiver.port(), 0);
    UdpRemoteTransport transport(receiver.port());
    std::vector<WakeTarget> targets;
    for (std::uint8_t i = 0; i < 12; ++i)
        targets.push_back({{127, 0, 0, 1}, {0x02, 0x00, 0x5e, 0x10, 0x20, i}});
    // The lowest bit of the first byte marks a group address, which names no single machine: it
    // must be reported as a failure and not sent.
    targets.push_back({{127, 0, 0, 1}, {0x01, 0x00, 0x5e, 0, 0, 1}}); // a group address
    std::vector<std::chrono::milliseconds> pauses;
    const WakeResult r = sendWakeOnLan(targets, transport,
                                       [&](std::chrono::milliseconds d) { pauses.push_back(d); });

    EXPECT_EQ(r.sent, 12u);
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_NE(r.failures[0].find("01:00:5e:00:00:01"), std::string::npos);
    // Exactly one pause for twelve packets: they span two batches, and no pause follows the last
    // one.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{wake_on_lan::kPause});
    for (std::uint8_t i = 0; i < 12; ++i) {
        SCOPED_TRACE("packet " + std::to_string(int(i)));
        const auto got = receiver.receive();
        ASSERT_EQ(got.size(), wake_on_lan::kPacketSize);
        for (std::size_t k = 0; k < 6; ++k)
            EXPECT_EQ(got[k], 0xFF);
        // After six 0xFF bytes the address repeats 16 times: repetition 0 starts at byte 6 and
        // repetition 15 at byte 96, ending the packet at byte 101.
        for (std::size_t rep = 0; rep < 16; ++rep) {
            const std::uint8_t expected[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, i};
            EXPECT_TRUE(std::equal(expected, expected + 6, got.begin() + 6 + rep * 6)) << rep;
        }
    }
}

} // namespace
} // namespace obrix
