/*
 * Pins down the bytes, grouping and pacing of reboot and execute datagrams. The tests fill a
 * command with targets, send it through a RecordingTransport and inspect what was recorded, as raw
 * bytes, through decodeRemoteDatagram or as a trace string. The transport and its pause callback
 * append to one event list, so the order of datagrams and pauses can be checked as well as their
 * content. Other tests read the datagram straight from the command, without sending, to check how
 * the command line is stored.
 */
#include "RemoteFakes.h"

#include "remote/RemoteCommand.h"
#include "remote/RemoteDatagram.h"

#include <gtest/gtest.h>

#include <string>

namespace obrix {
namespace {

using test::node;
using test::RecordingTransport;

// As byte arrays, kNetA (first byte 0x0A) sorts before kNetB (0xC0); the tests on grouping and
// order rely on this.
constexpr NetworkNumber kNetA{0x0A, 0x00, 0x00, 0xFF};
constexpr NetworkNumber kNetB{0xC0, 0xA8, 0x01, 0xFF};

TEST(RemoteCommand, RebootDatagramBytes) {
    CRebootCommand cmd;
    ASSERT_TRUE(cmd.addTarget(kNetA, node(1)));
    ASSERT_TRUE(cmd.addTarget(kNetA, node(2)));
    RecordingTransport t;
    ASSERT_TRUE(cmd.send(t, t.pause()));
    auto d = t.datagrams();
    ASSERT_EQ(d.size(), 1u);
    const auto& b = d[0]->datagram;
    ASSERT_EQ(b.size(), 303u);
    EXPECT_EQ(b[0], 0xF0);
    EXPECT_EQ(b[1], 2);
    EXPECT_EQ(b[2], 2);
    // Starting from zeros and comparing the whole vector also proves that the unused node slots
    // are zero, which checks of single bytes would miss.
    std::vector<std::uint8_t> expected(303, 0);
    expected[0] = 0xF0;
    expected[1] = 2;
    expected[2] = 2;
    auto n1 = node(1), n2 = node(2);
    std::copy(n1.begin(), n1.end(), expected.begin() + 3);
    // Slots are six bytes and start at 3, so the second node goes to 3 + 6 = 9.
    std::copy(n2.begin(), n2.end(), expected.begin() + 9);
    EXPECT_EQ(b, expected);
    EXPECT_EQ(d[0]->network, kNetA);
    // The named places the other tests use: the same bytes.
    EXPECT_EQ(remote_layout::kRebootKind, 0xF0);
    EXPECT_EQ(remote_layout::kRebootSecond, 2);
    EXPECT_EQ(remote_layout::kRebootLength, 303u);
    EXPECT_EQ(remote_layout::kCountOffset, 2u);
    EXPECT_EQ(remote_layout::kSlotsOffset, 3u);
    EXPECT_EQ(remote_layout::kNodeSize, 6u);
}

TEST(RemoteCommand, ExecuteDatagramBytes) {
    CExecuteCommand cmd;
    ASSERT_TRUE(cmd.setCommandLine("shutdown /r"));
    cmd.addTarget(kNetB, node(7));
    RecordingTransport t;
    ASSERT_TRUE(cmd.send(t, t.pause()));
    auto d = t.datagrams();
    ASSERT_EQ(d.size(), 1u);
    const auto& b = d[0]->datagram;
    // The length is 3 header bytes, 100 slots of 6 bytes and a 256-byte command field: 3 + 600 +
    // 256 = 859. The command text therefore starts at 603.
    std::vector<std::uint8_t> expected(859, 0);
    expected[0] = 0xF1;
    expected[1] = 1;
    expected[2] = 1;
    auto n7 = node(7);
    std::copy(n7.begin(), n7.end(), expected.begin() + 3);
    std::string text = "shutdown /r";
    std::copy(text.begin(), text.end(), expected.begin() + 603);
    EXPECT_EQ(b, expected);
    EXPECT_EQ(remote_layout::kExecuteKind, 0xF1);
    EXPECT_EQ(remote_layout::kExecuteSecond, 1);
    EXPECT_EQ(remote_layout::kExecuteLength, 859u);
    EXPECT_EQ(remote_layout::kCommandOffset, 603u);
    EXPECT_EQ(remote_layout::kCommandFieldSize, 256u);
}

TEST(RemoteCommand, LengthsNeverDependOnTheNodeCount) {
    // The counts lie on both sides of ten, where a network's nodes are split over several
    // datagrams. With 37 nodes each command sends 10, 10, 10 and 7, and even the part-filled last
    // one must have the full length.
    for (int count : {1, 9, 10, 11, 37}) {
        CRebootCommand reboot;
        CExecuteCommand execute;
        execute.setCommandLine("x");
        for (int i = 0; i < count; ++i) {
            reboot.addTarget(kNetA, node(static_cast<std::uint8_t>(i)));
            execute.addTarget(kNetA, node(static_cast<std::uint8_t>(i)));
        }
        RecordingTransport t;
        reboot.send(t, t.pause());
        execute.send(t, t.pause());
        for (auto* e : t.datagrams())
            EXPECT_EQ(e->datagram.size(), e->datagram[0] == remote_layout::kRebootKind
                                              ? remote_layout::kRebootLength
                                              : remote_layout::kExecuteLength)
                << count;
    }
}

TEST(RemoteCommand, CommandOf255CharactersKeepsItsTerminator) {
    CExecuteCommand cmd;
    std::string longest(255, 'c');
    ASSERT_TRUE(cmd.setCommandLine(longest));
    const auto& b = cmd.datagram();
    // With 255 characters the text takes bytes 603 to 857, which leaves byte 858, the last of the
    // datagram, for the terminating zero.
    EXPECT_EQ(b[remote_layout::kCommandOffset + remote_layout::kMaxCommandLength - 1], 'c');
    EXPECT_EQ(b[remote_layout::kExecuteLength - 1], 0);
    auto decoded = decodeRemoteDatagram(b);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->commandLine, longest);
}

TEST(RemoteCommand, RefusesCommandLinesThatWouldBeCutOrEmpty) {
    CExecuteCommand cmd;
    ASSERT_TRUE(cmd.setCommandLine("first"));
    EXPECT_FALSE(cmd.setCommandLine(""));
    // 256 characters would fill the field and leave no room for the terminator.
    EXPECT_FALSE(cmd.setCommandLine(std::string(256, 'c')));
    // The explicit length of 6 keeps the zero byte and the y after it in the string. Sent as it
    // is, such a line would end at the zero and arrive as "rm x", so it has to be refused whole.
    EXPECT_FALSE(cmd.setCommandLine(std::string("rm x\0y", 6)));
    // A refused line must leave the earlier one untouched, not clear or half overwrite it.
    auto decoded = decodeRemoteDatagram(cmd.datagram());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->commandLine, "first");
}

TEST(RemoteCommand, ShorterCommandClearsTheRestOfTheField) {
    CExecuteCommand cmd;
    cmd.setCommandLine(std::string(200, 'a'));
    cmd.setCommandLine("b");
    const auto& b = cmd.datagram();
    // The range starts one byte after the "b"; without clearing, 199 of the earlier a's would
    // still follow it.
    EXPECT_TRUE(std::all_of(b.begin() + remote_layout::kCommandOffset + 1, b.end(),
                            [](auto v) { return v == 0; }));
}

TEST(RemoteCommand, GroupsByNetworkInByteOrderWithNodesInInsertionOrder) {
    CRebootCommand cmd;
    // Added interleaved and with the higher network first.
    cmd.addTarget(kNetB, node(21));
    cmd.addTarget(kNetA, node(13));
    cmd.addTarget(kNetB, node(22));
    cmd.addTarget(kNetA, node(11));
    cmd.addTarget(kNetA, node(12));
    RecordingTransport t;
    ASSERT_TRUE(cmd.send(t, t.pause()));
    auto d = t.datagrams();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0]->network, kNetA);
    EXPECT_EQ(d[1]->network, kNetB);
    auto first = decodeRemoteDatagram(d[0]->datagram);
    auto second = decodeRemoteDatagram(d[1]->datagram);
    ASSERT_TRUE(first && second);
    // Node 13 was added before 11 and 12 and stays first: networks are sorted, the nodes within
    // one are not.
    EXPECT_EQ(first->nodes, (std::vector<NodeAddress>{node(13), node(11), node(12)}));
    EXPECT_EQ(second->nodes, (std::vector<NodeAddress>{node(21), node(22)}));
    // Slots past n are zero in every datagram: nothing of the first group
    // lingers in the second.
    const auto& b = d[1]->datagram;
    // Two nodes fill bytes 3 to 14, so everything from byte 15 on must be zero. The first group
    // had three nodes, so a buffer reused without clearing would show node 12 in the third slot.
    EXPECT_TRUE(std::all_of(b.begin() + remote_layout::kSlotsOffset + 2 * remote_layout::kNodeSize,
                            b.end(), [](auto v) { return v == 0; }));
}

TEST(RemoteCommand, NetworkOrderComparesBytesUnsigned) {
    CRebootCommand cmd;
    // As a signed char 0x80 is -128 and would sort before 0x00 and 0x7F; compared unsigned it
    // comes last.
    cmd.addTarget({0x80, 0, 0, 0}, node(1));
    cmd.addTarget({0x7F, 0xFF, 0xFF, 0xFF}, node(2));
    cmd.addTarget({0x00, 0x00, 0x00, 0x01}, node(3));
    RecordingTransport t;
    cmd.send(t, t.pause());
    auto d = t.datagrams();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0]->network, (NetworkNumber{0, 0, 0, 1}));
    EXPECT_EQ(d[1]->network, (NetworkNumber{0x7F, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(d[2]->network, (NetworkNumber{0x80, 0, 0, 0}));
}

// One request, given as node counts for successive networks, with the sequence of datagrams and
// pauses it must produce.
struct PacingCase {
    std::vector<int> groups; // nodes per network
    // Written in the format of RecordingTransport::trace(), with single spaces, because the two
    // strings are compared whole.
    const char* trace;
};

// GoogleTest finds this by its name and argument type and uses it to print the parameter; without
// it a failure would show the struct as raw bytes.
void PrintTo(const PacingCase& c, std::ostream* os) {
    *os << c.trace;
}

class RemotePacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(RemotePacing, BatchesOfTenWithPauses) {
    CRebootCommand cmd;
    // The network number rises with each group, so the sorted sending order is also the order in
    // which the case lists its groups.
    std::uint8_t net = 1;
    for (int count : GetParam().groups) {
        for (int i = 0; i < count; ++i)
            cmd.addTarget({10, net, 0, 255}, node(static_cast<std::uint8_t>(i)));
        ++net;
    }
    RecordingTransport t;
    ASSERT_TRUE(cmd.send(t, t.pause()));
    EXPECT_EQ(t.trace(), GetParam().trace);
    // The trace shows only that a pause happened, so its length is checked here.
    for (const auto& e : t.events) {
        if (e.pause) {
            EXPECT_EQ(e.pauseLength, std::chrono::milliseconds(500));
        }
    }
}

// The traces fit one rule: count the nodes that are not the last of their network, send and pause
// at each multiple of ten, and after a network's last datagram pause only if the count is then a
// multiple of ten, zero included. {6, 6} counts 5 in the first network and reaches 10 at the
// second's fifth node: D6, D5 P, then D1 P. {10} stops at 9 and has no pause, while {1} stays at 0
// and has one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemotePacing,
    ::testing::Values(PacingCase{{25}, "D10 P D10 P D5"}, PacingCase{{1}, "D1 P"},
                      PacingCase{{3, 2}, "D3 D2"}, PacingCase{{10}, "D10"},
                      PacingCase{{11}, "D10 P D1 P"},
                      // The count runs over the whole request, across networks.
                      PacingCase{{6, 6}, "D6 D5 P D1 P"}, PacingCase{{1, 1}, "D1 P D1 P"}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names and needs them
        // unique, so {6, 6} becomes Nodes6_6.
        std::string name;
        for (int count : info.param.groups)
            name += (name.empty() ? "" : "_") + std::to_string(count);
        return "Nodes" + name;
    });

TEST(RemoteCommand, FailedOrShortSendEndsTheRequest) {
    // An error, a send one byte short of 303 and a send of nothing must all count as failure.
    for (std::ptrdiff_t result : {std::ptrdiff_t{-1}, std::ptrdiff_t{302}, std::ptrdiff_t{0}}) {
        CRebootCommand cmd;
        for (int i = 0; i < 25; ++i)
            cmd.addTarget(kNetA, node(static_cast<std::uint8_t>(i)));
        cmd.addTarget(kNetB, node(99));
        RecordingTransport t;
        // The 26 nodes would take four datagrams (10, 10, 5 and 1), so a count of 2 shows that
        // neither the rest of this network nor the next one was tried.
        t.failAt = 2;
        t.failResult = result;
        EXPECT_FALSE(cmd.send(t, t.pause())) << result;
        EXPECT_EQ(t.sends, 2) << result;
    }
}

TEST(RemoteCommand, NoTargetsSendNothing) {
    CExecuteCommand cmd;
    cmd.setCommandLine("x");
    RecordingTransport t;
    // Having nobody to send to counts as success, and not even a pause is recorded.
    EXPECT_TRUE(cmd.send(t, t.pause()));
    EXPECT_TRUE(t.events.empty());
}

TEST(RemoteCommand, CommandLineIsTheSameInEveryDatagram) {
    CExecuteCommand cmd;
    cmd.setCommandLine("notepad");
    for (int i = 0; i < 12; ++i)
        cmd.addTarget(kNetA, node(static_cast<std::uint8_t>(i)));
    cmd.addTarget(kNetB, node(50));
    RecordingTransport t;
    cmd.send(t, t.pause());
    auto d = t.datagrams();
    // Twelve nodes on kNetA give datagrams of 10 and 2, and the one on kNetB gives the third.
    ASSERT_EQ(d.size(), 3u);
    for (auto* e : d) {
        auto decoded = decodeRemoteDatagram(e->datagram);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->commandLine, "notepad");
    }
}

} // namespace
} // namespace obrix
