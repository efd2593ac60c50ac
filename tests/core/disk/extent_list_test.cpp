#include "disk/ExtentList.h"

#include <gtest/gtest.h>

namespace obrix::disk {
namespace {

TEST(ExtentList, RunsJoinAreCutAtTheLimitAndNeverPass32Bits) {
    struct Run {
        std::uint64_t start, count, limit;
    };
    struct Case {
        const char* what;
        std::vector<Run> runs;
        std::vector<Extent> extents;
    };
    const std::uint64_t big = kExtentBlockLimit;
    const Case cases[] = {
        {"a run that continues the last joins it", {{0, 4, big}, {4, 2, big}}, {{0, 6}}},
        {"a gap starts a new extent", {{0, 4, big}, {5, 2, big}}, {{0, 4}, {5, 2}}},
        {"an empty run adds nothing", {{3, 0, big}}, {}},
        {"blocks past the limit are dropped", {{8, 10, 12}, {12, 1, 12}}, {{8, 4}}},
        {"nothing past 32 bits", {{big - 2, 10, ~std::uint64_t(0)}}, {{std::uint32_t(big - 2), 2}}},
        {"a join that would overflow the count starts anew",
         {{0, big - 1, big}, {big - 1, 1, big}},
         {{0, std::uint32_t(big - 1)}, {std::uint32_t(big - 1), 1}}},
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
