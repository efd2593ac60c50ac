/*
 * Checks that a journal of changed object addresses reports what changed after a given stamp, and
 * refuses when it no longer remembers that far back.
 */
#include "queue/ChangeJournal.h"

#include <gtest/gtest.h>

namespace obrix {
namespace {

TEST(ChangeJournal, ReportsEachObjectOnceSinceAStamp) {
    ChangeJournal journal;
    int a = 0, b = 0, c = 0;
    journal.record(&a);
    const std::uint64_t seen = journal.stamp();
    journal.record(&b);
    journal.record(&a);
    journal.record(&b);
    journal.recordOrder();
    journal.record(&c);

    std::vector<const void*> out;
    ASSERT_TRUE(journal.changedSince(seen, out));
    // Objects come in the order of their first change after the stamp; b's repeat is dropped and
    // recordOrder adds no object.
    EXPECT_EQ(out, (std::vector<const void*>{&b, &a, &c}));
    EXPECT_GT(journal.orderStamp(), seen);

    out.clear();
    ASSERT_TRUE(journal.changedSince(journal.stamp(), out));
    EXPECT_TRUE(out.empty());
}

TEST(ChangeJournal, RefusesAStampOlderThanItRemembers) {
    ChangeJournal journal(2);
    int a = 0, b = 0, c = 0;
    journal.record(&a);
    const std::uint64_t first = journal.stamp();
    journal.record(&b);
    journal.record(&c); // forgets a
    std::vector<const void*> out;
    // Stamp 0 would need the forgotten a, while first needs just the two records still kept.
    EXPECT_FALSE(journal.changedSince(0, out));
    ASSERT_TRUE(journal.changedSince(first, out));
    EXPECT_EQ(out, (std::vector<const void*>{&b, &c}));
}

} // namespace
} // namespace obrix
