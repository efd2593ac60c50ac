#include "base/OwningList.h"

#include <gtest/gtest.h>

#include <vector>

namespace obrix {
namespace {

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
        EXPECT_TRUE(list.moveUp(items[2]));
        EXPECT_TRUE(list.moveDown(items[0]));
        EXPECT_EQ(values(list), (std::vector<int>{3, 1, 2, 4}));
        EXPECT_EQ(list.indexOf(items[1]), 2);

        std::unique_ptr<Counted> out = list.detach(items[1]);
        ASSERT_NE(out, nullptr);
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

} // namespace
} // namespace obrix
