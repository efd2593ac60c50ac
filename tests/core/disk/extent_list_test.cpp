/*
 * Checks how appendExtent builds a list of block ranges. Each case feeds its runs in order into
 * one growing vector, so a later run can join or follow what the earlier ones left there, and the
 * whole list is compared at the end.
 */
#include "disk/ExtentList.h"

#include <gtest/gtest.h>

namespace obrix::disk {
namespace {

TEST(ExtentList, RunsJoinAndAreCutAtTheLimit) {
    struct Run {
        std::uint64_t start, count, limit;
    };
    struct Case {
        const char* what;
        std::vector<Run> runs;
        std::vector<Extent> extents;
    };
    const std::uint64_t big = kExtentBlockLimit;
    const std::uint64_t tib2 = std::uint64_t(1) << 32; // blocks of 2 TiB
    // The limit is exclusive: with limit 12, a run of 10 from block 8 keeps blocks 8 to 11, and a
    // run that starts at 12 adds nothing.
    const Case cases[] = {
        {"a run that continues the last joins it", {{0, 4, big}, {4, 2, big}}, {{0, 6}}},
        {"a gap starts a new extent", {{0, 4, big}, {5, 2, big}}, {{0, 4}, {5, 2}}},
        {"an empty run adds nothing", {{3, 0, big}}, {}},
        {"blocks past the limit are dropped", {{8, 10, 12}, {12, 1, 12}}, {{8, 4}}},
        {"runs beyond 2 TiB are kept, in 64 bits",
         {{tib2 - 2, 10, big}, {tib2 + 8, tib2, big}},
         {{tib2 - 2, 10 + tib2}}},
        {"a run up to the largest block", {{big - 2, 10, big}}, {{big - 2, 2}}},
    };
    for (const Case& c : cases) {
        std::vector<Extent> out;
        for (const Run& r : c.runs)
            appendExtent(out, r.start, r.count, r.limit);
        EXPECT_EQ(out, c.extents) << c.what;
    }
}

} // namespace
} // namespace obrix::disk
