/*
 * Feeds captured udp-sender output to SenderProgress and checks the two things it extracts: a
 * running count of acknowledged bytes and the completed event lines. The count is read at any
 * time, while takeLines() hands the lines over once and empties the store. Malformed counts and
 * endless lines are covered too.
 */
#include "cloning/SenderProgress.h"

#include <gtest/gtest.h>

namespace obrix {
namespace {

// udp-sender's standard error as it comes: progress lines ending in a
// carriage return, split anywhere by the pipe, among whole event lines.
TEST(SenderProgress, TakesTheAcknowledgedBytesFromProgressLinesSplitAnywhere) {
    const std::string output =
        "Udp-sender 20120424\nUsing mcast address 239.0.0.1\nStarting transfer: 00000009\n"
        "bytes=  2 831 920  re-xmits=0000000 (  0.0%) slice=0613 -   0\r"
        "bytes= 12 196 912  re-xmits=0000004 (  0.1%) slice=1024 -   0\r"
        "bytes= 20 000 000  re-xmits=0000000 (  0.0%) slice=1024 -   0\r\n"
        "Transfer complete.\x07\nDisconnecting #0 (127.0.0.1)\n";
    for (std::size_t piece : {std::size_t(1), std::size_t(7), output.size()}) {
        SCOPED_TRACE("fed in pieces of " + std::to_string(piece));
        SenderProgress p;
        std::uint64_t last = 0;
        for (std::size_t at = 0; at < output.size(); at += piece) {
            p.feed(std::string_view(output).substr(at, piece));
            // A count taken from a half-received line would fail here: "bytes= 12" of 12 196 912
            // is less than the earlier 2 831 920.
            EXPECT_GE(p.bytesAcknowledged(), last) << "never goes back";
            last = p.bytesAcknowledged();
        }
        EXPECT_EQ(p.bytesAcknowledged(), 20'000'000u);
        const auto lines = p.takeLines();
        // Progress lines and the bare newline after the last carriage return are not among the
        // five.
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[3], "Transfer complete.\x07");
        EXPECT_TRUE(p.takeLines().empty());
    }
}

TEST(SenderProgress, OnlyWellFormedCountsAreTaken) {
    EXPECT_EQ(SenderProgress::parseProgressLine("bytes=  1 234  re-xmits=0"), 1234);
    EXPECT_EQ(SenderProgress::parseProgressLine("bytes="), -1);
    EXPECT_EQ(SenderProgress::parseProgressLine("bytes= x"), -1);
    EXPECT_EQ(SenderProgress::parseProgressLine("Transfer complete."), -1);
    // Too large for 64 bits, so it is rejected, not wrapped.
    EXPECT_EQ(SenderProgress::parseProgressLine("bytes= 99999999999999999999999"), -1);
    // A line without an end never grows without bound.
    SenderProgress p;
    // 1 MiB without a line end still yields one line, shortened to 1024 bytes or less.
    p.feed(std::string(1 << 20, 'x'));
    p.feed("\n");
    const auto lines = p.takeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LE(lines[0].size(), 1024u);
}

} // namespace
} // namespace obrix
