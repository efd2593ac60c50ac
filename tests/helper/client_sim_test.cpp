/*
 * Runs the client simulator as a child process and checks what it prints for requests sent to it
 * over UDP on loopback, and that it exits with code 2 when told to use address 0.0.0.0.
 */
#include "ProgramRun.h"

#include "remote/RemoteCommand.h"
#include "remote/RemoteTransport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace obrix {
namespace {

// A port that was free a moment ago on 127.0.0.1.
std::uint16_t freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Zeroed, so the port is 0 and bind() picks a free one, which getsockname() then reads back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

constexpr NetworkNumber kLoopback{127, 0, 0, 1};
constexpr NodeAddress kMine{0x00, 0x1B, 0x21, 0x0A, 0x00, 0x07};
constexpr NodeAddress kOther{0x00, 0x1B, 0x21, 0x0A, 0x00, 0x08};

TEST(ClientSim, LogsTheRequestsThatCarryItsNode) {
    const auto port = freeLoopbackPort();
    test::RunningProgram sim({CLIENT_SIM_PATH, "--node", "00:1b:21:0a:00:07", "--port",
                              std::to_string(port), "--count", "2", "--idle-ms", "20000"},
                             true);
    ASSERT_GT(sim.pid(), 0);
    // Blocks until the simulator reports that it is listening; a datagram sent before its socket
    // is bound would be lost.
    ASSERT_NE(sim.readErrorLine().find("listening"), std::string::npos);

    UdpRemoteTransport transport(port);
    auto noPause = [](auto) {};
    // Must leave no line and not use up the count of 2, or the execute line expected below would
    // be missing.
    CRebootCommand notMine;
    notMine.addTarget(kLoopback, kOther);
    ASSERT_TRUE(notMine.send(transport, noPause));
    CRebootCommand reboot;
    reboot.addTarget(kLoopback, kOther);
    reboot.addTarget(kLoopback, kMine);
    ASSERT_TRUE(reboot.send(transport, noPause));
    CExecuteCommand execute;
    // The string holds a real escape byte; the simulator is expected to print it as the four
    // characters \x1B.
    ASSERT_TRUE(execute.setCommandLine("echo \x1b[2J done"));
    execute.addTarget(kLoopback, kMine);
    ASSERT_TRUE(execute.send(transport, noPause));

    EXPECT_EQ(sim.readOutput(), "reboot\nexecute echo \\x1B[2J done\n");
    EXPECT_EQ(sim.wait(), 0);
}

TEST(ClientSim, ListensOnLoopbackOnly) {
    test::RunningProgram sim(
        {CLIENT_SIM_PATH, "--node", "00:1b:21:0a:00:07", "--address", "0.0.0.0", "--idle-ms", "10"},
        true);
    EXPECT_EQ(sim.wait(), 2);
}

} // namespace
} // namespace obrix
