/*
 * Checks decodeRemoteDatagram against datagrams built by hand and against those the command
 * classes build. Two helpers produce a well-formed reboot or execute datagram with zeroed slots,
 * and the tests then alter its length, kind, count or text to see what is accepted. The hand-built
 * input keeps most checks independent of the sending code.
 */
#include "remote/RemoteCommand.h"
#include "remote/RemoteDatagram.h"

#include <gtest/gtest.h>

namespace obrix {
namespace {

using namespace remote_layout;

// The count is written unchecked, so a test can claim more nodes than there are slots.
std::vector<std::uint8_t> reboot(std::uint8_t n) {
    std::vector<std::uint8_t> d(kRebootLength, 0);
    d[0] = kRebootKind;
    d[1] = kRebootSecond;
    d[kCountOffset] = n;
    return d;
}

// No terminator is written: the zero fill supplies it for commands shorter than the field, and a
// command of exactly kCommandFieldSize characters has none. Longer ones would run past the vector.
std::vector<std::uint8_t> execute(std::uint8_t n, std::string_view command) {
    std::vector<std::uint8_t> d(kExecuteLength, 0);
    d[0] = kExecuteKind;
    d[1] = kExecuteSecond;
    d[kCountOffset] = n;
    std::copy(command.begin(), command.end(), d.begin() + kCommandOffset);
    return d;
}

TEST(RemoteDatagramDecoder, ReadsBothLayouts) {
    auto r = reboot(1);
    r[kSlotsOffset + kNodeSize - 1] = 0x42; // the first node's last byte
    auto d = decodeRemoteDatagram(r);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kind, DecodedRemoteDatagram::Kind::Reboot);
    EXPECT_EQ(d->second, 2);
    EXPECT_EQ(d->nodes, (std::vector<NodeAddress>{{0, 0, 0, 0, 0, 0x42}}));
    EXPECT_TRUE(d->addresses({0, 0, 0, 0, 0, 0x42}));
    EXPECT_FALSE(d->addresses({0, 0, 0, 0, 0, 0x43}));

    auto e = decodeRemoteDatagram(execute(100, "run me"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, DecodedRemoteDatagram::Kind::Execute);
    // The count alone decides how many nodes are read; zeroed slots are returned as nodes too.
    EXPECT_EQ(e->nodes.size(), 100u);
    EXPECT_EQ(e->commandLine, "run me");
}

TEST(RemoteDatagramDecoder, RefusesAnythingElse) {
    auto truncated = reboot(1);
    truncated.pop_back();
    auto longer = execute(1, "x");
    longer.push_back(0);
    auto wrongKind = reboot(1);
    wrongKind[0] = kExecuteKind;
    auto noTerminator = execute(1, std::string(kCommandFieldSize, 'x'));
    // The first three entries end before the count byte at index 2, so the length must be checked
    // before that byte is read.
    const std::vector<std::vector<std::uint8_t>> bad{{},
                                                     {0xF0},
                                                     {0xF0, 2},
                                                     truncated,
                                                     longer,
                                                     wrongKind,
                                                     reboot(std::uint8_t(kRebootSlots + 1)),
                                                     execute(std::uint8_t(kExecuteSlots + 1), "x"),
                                                     noTerminator};
    for (std::size_t i = 0; i < bad.size(); ++i)
        EXPECT_FALSE(decodeRemoteDatagram(bad[i])) << i;
}

// Neither command has a target here, so a datagram without nodes must decode as well.
TEST(RemoteDatagramDecoder, ReadsWhatTheCommandsBuild) {
    CExecuteCommand cmd;
    ASSERT_TRUE(cmd.setCommandLine("a"));
    EXPECT_TRUE(decodeRemoteDatagram(cmd.datagram()));
    CRebootCommand r;
    EXPECT_TRUE(decodeRemoteDatagram(r.datagram()));
}

} // namespace
} // namespace obrix
