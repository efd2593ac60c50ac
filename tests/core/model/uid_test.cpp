/*
 * Checks the Uid value, in its text and byte forms, and the generator that makes new ones from a
 * clock and a sequence number. Tests that need exact values pass the generator a scripted clock
 * and a fixed sequence start, so the expected uids can be written out. The rest test uniqueness by
 * putting the results into a set and failing on a repeat: between two processes, between threads,
 * and when one millisecond has used up its sequence numbers.
 */
#include "model/Uid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace obrix {
namespace {

TEST(Uid, PrintsSixteenUpperCaseDigitsAndParsesBack) {
    Uid u{0x5F5E0F3A, 0x03E7, 0x000B};
    // Seconds take eight hex digits, milliseconds and sequence four each. The refused texts below
    // are one digit short, hold a G, and start with a sign that the C number parsers would accept.
    EXPECT_EQ(u.toString(), "5F5E0F3A03E7000B");
    EXPECT_EQ(Uid::parse("5F5E0F3A03E7000B"), u);
    EXPECT_EQ(Uid::parse("5f5e0f3a03e7000b"), u);
    EXPECT_FALSE(Uid::parse("5F5E0F3A03E7000"));
    EXPECT_FALSE(Uid::parse("5F5E0F3A03E7000G"));
    EXPECT_FALSE(Uid::parse("+F5E0F3A03E7000B"));
}

TEST(Uid, StoredAsEightLittleEndianBytes) {
    ByteWriter w;
    // Each field is stored low byte first, so 0x04030201 becomes 01 02 03 04 and the whole uid
    // counts up from 1 to 8.
    Uid{0x04030201, 0x0605, 0x0807}.write(w);
    EXPECT_EQ(w.buffer(), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
}

// A clock that replays readings, repeating the last one.
struct ScriptedClock {
    // Must not be empty: the index is clamped to size() - 1, which would wrap around for an empty
    // list.
    std::vector<UidClockReading> readings;
    std::size_t next = 0;
    UidClockReading operator()() {
        const auto r = readings[std::min(next, readings.size() - 1)];
        ++next;
        return r;
    }
};

TEST(UidGenerator, SequenceCountsWithinAMillisecondAndRestartsAfter) {
    // Shared because the generator may copy its callable; all copies then advance the same
    // position.
    auto clock = std::make_shared<ScriptedClock>();
    clock->readings = {{100, 5}, {100, 5}, {100, 6}, {101, 6}, {102, 6}, {102, 7}};
    UidGenerator gen([clock] { return (*clock)(); }, 0);
    EXPECT_EQ(gen.next(), (Uid{100, 5, 0}));
    EXPECT_EQ(gen.next(), (Uid{100, 5, 1}));
    EXPECT_EQ(gen.next(), (Uid{100, 6, 0}));
    // Only the milliseconds restart the sequence, not the seconds.
    EXPECT_EQ(gen.next(), (Uid{101, 6, 1}));
    EXPECT_EQ(gen.next(), (Uid{102, 6, 2}));
    EXPECT_EQ(gen.next(), (Uid{102, 7, 0}));
}

TEST(UidGenerator, EachMillisecondStartsAtTheProcessOffset) {
    auto clock = std::make_shared<ScriptedClock>();
    clock->readings = {{100, 5}, {100, 5}, {100, 6}};
    UidGenerator gen([clock] { return (*clock)(); }, 0xFFFF);
    EXPECT_EQ(gen.next(), (Uid{100, 5, 0xFFFF}));
    // The 16-bit sequence wraps from 0xFFFF to 0 within the same millisecond, and the uid still
    // differs from the one before.
    EXPECT_EQ(gen.next(), (Uid{100, 5, 0}));
    EXPECT_EQ(gen.next(), (Uid{100, 6, 0xFFFF}));
    // Without a given offset: the process's, made from its id.
    UidGenerator own;
    EXPECT_EQ(own.sequenceStart(), uidSequenceStartForProcess(long(::getpid())));
}

TEST(UidGenerator, NeighbouringProcessesStartFarApart) {
    for (long pid = 1; pid < 70000; ++pid) {
        const int a = uidSequenceStartForProcess(pid);
        const int b = uidSequenceStartForProcess(pid + 1);
        const int gap = std::abs(a - b);
        // Measures the distance around the 65536 circle. Starts of 65000 and 200 differ by 64800
        // but lie only 736 apart, since the sequence wraps, and would fail.
        ASSERT_GE(std::min(gap, 65536 - gap), 1000) << pid;
    }
}

// Two processes (a parent and its forked child) making uids in the same
// milliseconds never make the same one.
TEST(UidGenerator, TwoProcessesInTheSameMillisecondDiffer) {
    auto make = [] {
        std::vector<Uid> out;
        for (int i = 0; i < 2000; ++i)
            out.push_back(NewUid());
        return out;
    };
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The child begins with a copy of the parent's memory, so any generator state made before the
    // fork exists in both processes.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it neither runs the remaining tests nor flushes output
    // buffers copied from the parent.
    if (child == 0) {
        const auto mine = make();
        const auto n = ::write(pipeFds[1], mine.data(), mine.size() * sizeof(Uid));
        ::_exit(n == ssize_t(mine.size() * sizeof(Uid)) ? 0 : 1);
    }
    ::close(pipeFds[1]);
    const auto mine = make();
    std::vector<Uid> theirs(2000);
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(theirs.data());
    // A single read may return part of the data. The parent has closed its own write end, so if
    // the child ends early, read returns 0 and the loop stops instead of blocking.
    while (got < theirs.size() * sizeof(Uid)) {
        const auto n = ::read(pipeFds[0], bytes + got, theirs.size() * sizeof(Uid) - got);
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(got, theirs.size() * sizeof(Uid));
    std::unordered_set<Uid, UidHash> all(mine.begin(), mine.end());
    for (const Uid& u : theirs)
        EXPECT_TRUE(all.insert(u).second) << u.toString();
}

TEST(UidGenerator, NeverRepeatsWhenAMillisecondRunsOutOfSequences) {
    std::uint32_t calls = 0;
    // 70,000 readings of the same millisecond, then the clock moves on.
    UidGenerator gen([&calls]() -> UidClockReading {
        ++calls;
        return calls < 70000 ? UidClockReading{7, 1} : UidClockReading{7, 2};
    });
    std::unordered_set<Uid, UidHash> seen;
    // One millisecond has room for 65,536 sequence numbers, so 66,000 uids need 464 more. The
    // generator has to keep reading the clock until it shows millisecond 2.
    for (int i = 0; i < 66000; ++i)
        ASSERT_TRUE(seen.insert(gen.next()).second) << "repeated at " << i;
}

TEST(UidGenerator, IsSafeAcrossThreads) {
    UidGenerator gen;
    // Sized before the threads start, so the references they hold stay valid. Each thread fills
    // its own vector and shares nothing but the generator.
    std::vector<std::vector<Uid>> made(4);
    std::vector<std::thread> threads;
    for (auto& out : made)
        threads.emplace_back([&gen, &out] {
            for (int i = 0; i < 5000; ++i)
                out.push_back(gen.next());
        });
    for (auto& t : threads)
        t.join();
    std::unordered_set<Uid, UidHash> all;
    for (const auto& out : made)
        for (const Uid& u : out)
            EXPECT_TRUE(all.insert(u).second);
    EXPECT_NE(NewUid(), NewUid());
}

} // namespace
} // namespace obrix
