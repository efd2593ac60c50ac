/*
 * Exercises the growable array Map<T>: growth in steps of ten, removal with shifting,
 * range-checked indexing and the upper limit of 65,535 elements. addItem returns the new element's
 * index or -1, removeItem 0 or an error code.
 */
#include "image/Map.h"

#include <gtest/gtest.h>

namespace obrix {
namespace {

TEST(Map, GrowsByTenAndKeepsOrder) {
    Map<int> m;
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(m.addItem(i * 3), i);
    EXPECT_EQ(m.count(), 25);
    EXPECT_EQ(m.capacity(), 30);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(m[i], i * 3);
}

TEST(Map, RemoveShiftsAndRejectsBadIndex) {
    Map<int> m;
    for (int i = 0; i < 4; ++i)
        m.addItem(i);
    EXPECT_EQ(m.removeItem(1), 0);
    EXPECT_EQ(m.count(), 3);
    EXPECT_EQ(m[1], 2);
    EXPECT_EQ(m.removeItem(-1), 34);
    // Index 3 was valid before the first removal; with three elements left it is one past the end.
    EXPECT_EQ(m.removeItem(3), 34);
    EXPECT_EQ(m.count(), 3);
    m.clear();
    EXPECT_EQ(m.count(), 0);
    EXPECT_EQ(m.capacity(), 0);
}

TEST(Map, IndexPastCountThrowsWithDiagnostic) {
    Map<int> m;
    m.addItem(1);
    testing::internal::CaptureStderr();
    EXPECT_THROW(m[1], Range_Error);
    EXPECT_THROW(m[-2], Range_Error);
    // Both throws write into the same capture, with no line break between them.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Map<T> operator[ 1] causing exception when elemCount is 1."
              "Map<T> operator[ -2] causing exception when elemCount is 1.");
}

TEST(Map, CountNeverWrapsAt65535) {
    Map<std::uint8_t> m;
    for (int i = 0; i < 65535; ++i)
        ASSERT_EQ(m.addItem(std::uint8_t(i)), i);
    // Another step of ten from 65,530 would give 65,540, so the capacity stops at 65,535 instead.
    EXPECT_EQ(m.capacity(), 65535);
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.addItem(7), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Map<T>::addItem: allocation failure.\n");
    EXPECT_EQ(m.count(), 65535);
    EXPECT_EQ(m[65534], std::uint8_t(65534));
}

} // namespace
} // namespace obrix
