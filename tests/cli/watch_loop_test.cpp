// The pacing of `status --watch`, on a clock of the test's own: what a
// master that writes far faster than anyone reads makes the watch print.
#include "WatchLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obrix::cli {
namespace {

using std::chrono::milliseconds;
using Clock = WatchParts::Clock;

struct Printed {
    milliseconds at;
    int state; // the number of changes the document shows
};

// A queue that changes at the given times, watched until a while after
// the last change.
struct FakeWatch {
    std::vector<milliseconds> changes; // in order
    milliseconds now{0};
    std::size_t next = 0; // the first change not yet made
    int state = 0;
    int rendered = -1;
    std::vector<Printed> printed;

    std::vector<Printed> run(milliseconds gap) {
        const milliseconds end =
            (changes.empty() ? milliseconds(0) : changes.back()) + std::chrono::seconds(2);
        WatchParts parts;
        parts.now = [&] { return Clock::time_point(now); };
        parts.waitForChange = [&](milliseconds most) {
            if (next < changes.size() && changes[next] <= now + most) {
                now = std::max(now, changes[next]);
                while (next < changes.size() && changes[next] <= now)
                    ++next, ++state;
                return true;
            }
            now += most;
            return false;
        };
        parts.stopped = [&] { return now >= end; };
        parts.render = [&]() -> std::string {
            if (state == rendered)
                return {};
            rendered = state;
            return "state " + std::to_string(state) + "\n";
        };
        parts.write = [&](std::string_view) {
            printed.push_back({now, rendered});
            return true;
        };
        runWatchLoop(parts, gap);
        return printed;
    }
};

std::vector<milliseconds> every(milliseconds first, milliseconds step, int count) {
    std::vector<milliseconds> out;
    for (int i = 0; i < count; ++i)
        out.push_back(first + step * i);
    return out;
}

TEST(WatchLoop, PrintsAtMostOneDocumentPerGapAndAlwaysTheLastChange) {
    const milliseconds gap{250};
    struct Case {
        const char* name;
        std::vector<milliseconds> changes;
        std::size_t mostDocuments; // the first included
    };
    const std::vector<Case> cases = {
        // A master rewriting its files every millisecond for two seconds.
        {"burst", every(milliseconds(1000), milliseconds(1), 2000), 1 + 9},
        // Two bursts with a quiet while between them.
        {"two bursts",
         [] {
             auto a = every(milliseconds(100), milliseconds(3), 100);
             const auto b = every(milliseconds(5000), milliseconds(2), 300);
             a.insert(a.end(), b.begin(), b.end());
             return a;
         }(),
         1 + 3 + 4},
        // Changes further apart than the gap: each printed as it comes.
        {"sparse", every(milliseconds(700), milliseconds(400), 5), 1 + 5},
        {"none", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWatch w;
        w.changes = c.changes;
        const std::vector<Printed> printed = w.run(gap);
        ASSERT_FALSE(printed.empty());
        EXPECT_EQ(printed.front().at, milliseconds(0));
        EXPECT_EQ(printed.front().state, 0);
        EXPECT_LE(printed.size(), c.mostDocuments);
        for (std::size_t i = 1; i < printed.size(); ++i) {
            EXPECT_GE(printed[i].at - printed[i - 1].at, gap) << "document " << i;
            EXPECT_GT(printed[i].state, printed[i - 1].state) << "document " << i;
        }
        // The last change is printed, within a gap of it.
        EXPECT_EQ(printed.back().state, int(c.changes.size()));
        if (!c.changes.empty()) {
            EXPECT_LE(printed.back().at - c.changes.back(), gap);
        }
    }
}

TEST(WatchLoop, ChangesFurtherApartThanTheGapAreNotHeldBack) {
    FakeWatch w;
    w.changes = every(milliseconds(1000), milliseconds(600), 4);
    const std::vector<Printed> printed = w.run(milliseconds(250));
    ASSERT_EQ(printed.size(), 5u);
    for (std::size_t i = 1; i < printed.size(); ++i)
        EXPECT_EQ(printed[i].at, w.changes[i - 1]) << "document " << i;
}

TEST(WatchLoop, EndsWhenAWriteFails) {
    FakeWatch w;
    w.changes = every(milliseconds(100), milliseconds(300), 10);
    int writes = 0;
    WatchParts parts;
    parts.now = [&] { return Clock::time_point(w.now); };
    parts.waitForChange = [&](milliseconds most) {
        w.now += most;
        return true;
    };
    parts.stopped = [] { return false; };
    parts.render = [&] { return std::string("doc\n"); };
    parts.write = [&](std::string_view) { return ++writes < 3; };
    runWatchLoop(parts, milliseconds(250));
    EXPECT_EQ(writes, 3);
}

} // namespace
} // namespace obrix::cli
