#include "model/Uid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <unordered_set>
#include <vector>

namespace obrix {
namespace {

TEST(Uid, PrintsSixteenUpperCaseDigitsAndParsesBack) {
    Uid u{0x5F5E0F3A, 0x03E7, 0x000B};
    EXPECT_EQ(u.toString(), "5F5E0F3A03E7000B");
    EXPECT_EQ(Uid::parse("5F5E0F3A03E7000B"), u);
    EXPECT_EQ(Uid::parse("5f5e0f3a03e7000b"), u);
    EXPECT_FALSE(Uid::parse("5F5E0F3A03E7000"));
    EXPECT_FALSE(Uid::parse("5F5E0F3A03E7000G"));
    EXPECT_FALSE(Uid::parse("+F5E0F3A03E7000B"));
}

TEST(Uid, StoredAsEightLittleEndianBytes) {
    ByteWriter w;
    Uid{0x04030201, 0x0605, 0x0807}.write(w);
    EXPECT_EQ(w.buffer(), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
}

// A clock that replays readings, repeating the last one.
struct ScriptedClock {
    std::vector<UidClockReading> readings;
    std::size_t next = 0;
    UidClockReading operator()() {
        const auto r = readings[std::min(next, readings.size() - 1)];
        ++next;
        return r;
    }
};

TEST(UidGenerator, SequenceCountsWithinAMillisecondAndRestartsAfter) {
    auto clock = std::make_shared<ScriptedClock>();
    clock->readings = {{100, 5}, {100, 5}, {100, 5}, {100, 6}, {101, 6}, {102, 6}, {102, 7}};
    UidGenerator gen([clock] { return (*clock)(); });
    EXPECT_EQ(gen.next(), (Uid{100, 5, 0}));
    // The second reading repeats the last uid, so the generator reads again.
    EXPECT_EQ(gen.next(), (Uid{100, 5, 1}));
    EXPECT_EQ(gen.next(), (Uid{100, 6, 0}));
    // Only the milliseconds restart the sequence, not the seconds.
    EXPECT_EQ(gen.next(), (Uid{101, 6, 0}));
    EXPECT_EQ(gen.next(), (Uid{102, 6, 1}));
    EXPECT_EQ(gen.next(), (Uid{102, 7, 0}));
}

TEST(UidGenerator, NeverRepeatsWhenAMillisecondRunsOutOfSequences) {
    std::uint32_t calls = 0;
    // 70,000 readings of the same millisecond, then the clock moves on.
    UidGenerator gen([&calls]() -> UidClockReading {
        ++calls;
        return calls < 70000 ? UidClockReading{7, 1} : UidClockReading{7, 2};
    });
    std::unordered_set<Uid, UidHash> seen;
    for (int i = 0; i < 66000; ++i)
        ASSERT_TRUE(seen.insert(gen.next()).second) << "repeated at " << i;
}

TEST(UidGenerator, IsSafeAcrossThreads) {
    UidGenerator gen;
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
