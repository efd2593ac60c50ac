/*
 * Exercises OwningList with a record type that counts its live instances, so the tests can check
 * who deletes a record as well as where it stands. Records go in through smart or raw pointers,
 * and the raw addresses kept aside serve later as handles for lookups, moves and detaching. Inner
 * scopes destroy the lists before the last count is read. The version checks compare values only
 * for equality, never for order.
 */
#include "base/OwningList.h"

#include <gtest/gtest.h>

#include <vector>

namespace obrix {
namespace {

// The counter is borrowed, so it must outlive every record; each test declares it before its list.
// Copying a record would lower the count without having raised it, which is why records are
// handled by pointer or reference.
struct Counted {
    explicit Counted(int v, int* live) : value(v), live(live) { ++*live; }
    ~Counted() { --*live; }
    int value;
    int* live;
};

std::vector<int> values(const OwningList<Counted>& list) {
    std::vector<int> out;
    for (const Counted& c : list)
        out.push_back(c.value);
    return out;
}

TEST(OwningList, AppendsInOrderAndRefusesTheSameRecordTwice) {
    int live = 0;
    OwningList<Counted> list;
    auto a = std::make_unique<Counted>(1, &live);
    Counted* raw = a.get();
    // A successful append empties the caller's pointer, so the address is saved beforehand for the
    // duplicate check below.
    EXPECT_TRUE(list.append(a));
    EXPECT_EQ(a, nullptr);
    EXPECT_TRUE(list.append(std::make_unique<Counted>(2, &live)));
    EXPECT_FALSE(list.appendRaw(raw)) << "already in the list";
    std::unique_ptr<Counted> none;
    EXPECT_FALSE(list.append(none));
    EXPECT_EQ(values(list), (std::vector<int>{1, 2}));
    EXPECT_TRUE(list.contains(raw));
}

TEST(OwningList, ReordersDetachesAndDeletesItsRecords) {
    int live = 0;
    {
        OwningList<Counted> list;
        std::vector<Counted*> items;
        for (int i = 1; i <= 4; ++i) {
            auto p = std::make_unique<Counted>(i, &live);
            items.push_back(p.get());
            list.append(p);
        }
        EXPECT_FALSE(list.moveUp(items[0]));
        EXPECT_FALSE(list.moveDown(items[3]));
        // From 1,2,3,4, moving record 3 up gives 1,3,2,4; moving record 1 down then gives 3,1,2,4.
        EXPECT_TRUE(list.moveUp(items[2]));
        EXPECT_TRUE(list.moveDown(items[0]));
        EXPECT_EQ(values(list), (std::vector<int>{3, 1, 2, 4}));
        EXPECT_EQ(list.indexOf(items[1]), 2);

        std::unique_ptr<Counted> out = list.detach(items[1]);
        ASSERT_NE(out, nullptr);
        // The pointer is still valid here because the detached record lives on in the caller's
        // unique_ptr.
        EXPECT_FALSE(list.contains(items[1]));
        EXPECT_EQ(live, 4) << "a detached record belongs to the caller";
        out.reset();
        EXPECT_TRUE(list.appendRaw(new Counted(9, &live)));
        list.sort([](const Counted& x, const Counted& y) { return x.value < y.value; });
        EXPECT_EQ(values(list), (std::vector<int>{1, 3, 4, 9}));
        list.clear();
        EXPECT_EQ(live, 0);
        list.appendRaw(new Counted(5, &live));
    }
    EXPECT_EQ(live, 0) << "destroying the list deletes its records";
}

TEST(OwningList, BulkRemovalMovesReorderingAndVersions) {
    int live = 0;
    {
        OwningList<Counted> list;
        for (int v = 0; v < 10; ++v)
            list.append(std::make_unique<Counted>(v, &live));
        const auto v0 = list.version();

        // Values 0, 3, 6 and 9 match, so four records go and six stay.
        EXPECT_EQ(list.removeIf([](const Counted& c) { return c.value % 3 == 0; }), 4u);
        EXPECT_EQ(values(list), (std::vector<int>{1, 2, 4, 5, 7, 8}));
        EXPECT_EQ(live, 6) << "removed records are deleted";
        const auto v1 = list.version();
        EXPECT_NE(v1, v0);
        EXPECT_EQ(list.removeIf([](const Counted&) { return false; }), 0u);
        EXPECT_EQ(list.version(), v1) << "nothing removed, nothing changed";

        // The second index is the record's final position: value 1 leaves the front and ends at
        // index 3, after 2, 4 and 5.
        EXPECT_TRUE(list.move(0, 3));
        EXPECT_EQ(values(list), (std::vector<int>{2, 4, 5, 1, 7, 8}));
        EXPECT_TRUE(list.move(5, 1));
        EXPECT_EQ(values(list), (std::vector<int>{2, 8, 4, 5, 1, 7}));
        // With six records the last valid index is 5.
        EXPECT_FALSE(list.move(6, 0));
        const auto v2 = list.version();
        EXPECT_NE(v2, v1);

        // The length is right, but index 0 appears twice and 5 is absent; the next call fails on
        // length instead.
        EXPECT_FALSE(list.reorder({0, 0, 1, 2, 3, 4})) << "not a permutation";
        EXPECT_FALSE(list.reorder({0, 1}));
        EXPECT_EQ(list.version(), v2);
        EXPECT_TRUE(list.reorder({5, 4, 3, 2, 1, 0}));
        EXPECT_EQ(values(list), (std::vector<int>{7, 1, 5, 4, 8, 2}));
        EXPECT_EQ(live, 6);

        // Versions are unique across lists: a list moved away from, and a
        // new list, never show an old version.
        OwningList<Counted> other(std::move(list));
        EXPECT_NE(other.version(), v2);
        EXPECT_NE(list.version(), v2);
        EXPECT_NE(list.version(), other.version());
        OwningList<Counted> fresh;
        fresh.append(std::make_unique<Counted>(1, &live));
        EXPECT_NE(fresh.version(), other.version());
    }
    EXPECT_EQ(live, 0);
}

} // namespace
} // namespace obrix
