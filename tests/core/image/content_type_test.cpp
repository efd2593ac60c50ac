/*
 * Pins the exact strings and numbers that the content-type helpers give for type codes, block
 * counts, sizes and creation times. The helpers are called directly and the tests share no state,
 * so they can run in any order. Padding blanks and newlines are part of the expected strings, so a
 * change in spacing fails here.
 */
#include "image/ContentType.h"

#include <gtest/gtest.h>

namespace obrix {
namespace {

TEST(ContentType, NamesListingAndResizing) {
    EXPECT_EQ(ContentTypeName(0), "RAW   ");
    EXPECT_EQ(ContentTypeName(4), "FAT16 ");
    EXPECT_EQ(ContentTypeName(13), "CONTNR");
    EXPECT_EQ(ContentTypeName(15), "Unused");
    EXPECT_EQ(ContentTypeName(24), "FAT16 ext");
    EXPECT_EQ(ContentTypeName(28), "HPFS ext");
    EXPECT_EQ(ContentTypeName(29), "BTMGR ext");
    EXPECT_EQ(ContentTypeName(34), "NETWRE ext");
    EXPECT_EQ(ContentTypeName(35), "Unknown");
    EXPECT_EQ(ContentTypeName(-1), "Unknown");

    for (int code : {0, 1, 2, 12, 13})
        EXPECT_FALSE(IsListedType(code)) << code;
    for (int code : {3, 4, 7, 9, 11, 14, 15, 34, -5, 32767})
        EXPECT_TRUE(IsListedType(code)) << code;
    for (int code = -1; code < 40; ++code) {
        const bool resizable =
            code == 3 || code == 4 || code == 5 || code == 6 || code == 11 || code == 13;
        EXPECT_EQ(IsResizableType(code), resizable) << code;
    }
}

TEST(ContentType, BlocksToMB) {
    // Blocks are divided by 2048 and the fraction is dropped: 4095 gives 1 and 4096 gives 2. A
    // quotient of zero is raised to 1, so 0 blocks count as 1 MB too.
    const std::pair<std::int64_t, std::int32_t> cases[] = {
        {0, 1}, {1, 1}, {2048, 1}, {4095, 1}, {4096, 2}, {240000, 117},
        {1048576, 512}, {INT32_MAX, 1048575}, {-4096, -2},
    };
    for (auto [blocks, mb] : cases)
        EXPECT_EQ(BlocksToMB(blocks), mb) << blocks;
}

TEST(ContentType, DisplayRules) {
    EXPECT_EQ(formatSizeMB(900), "900 MB");
    EXPECT_EQ(formatSizeMB(901), "0.9 GB");
    EXPECT_EQ(formatSizeMB(1536), "1.5 GB");
    EXPECT_EQ(formatSizeMB(1), "1 MB");
    EXPECT_EQ(formatPercent(40), "40%");
    EXPECT_EQ(formatTypeText(ContentTypeName(4), 6), "FAT16  (0x06)");
    EXPECT_EQ(formatTypeText(ContentTypeName(27), 0x87), "NTFS ext (0x87)");

    const std::array<std::int32_t, 9> tm = {9, 3, 14, 7, 0, 98, 3, 6, 0};
    EXPECT_EQ(formatCreationTime(tm), "Wed Jan 07 14:03:09 1998\n");
    EXPECT_EQ(formatCreationTime(tm).size(), 25u);
    const std::array<std::int32_t, 9> damaged = {0, 0, 0, 1, 12, INT32_MAX, -1, 0, 0};
    EXPECT_EQ(formatCreationTime(damaged), "??? ??? 01 00:00:00 2147485547\n");

    // The General page's form; nothing at all for a damaged time.
    EXPECT_EQ(formatCreationDate(tm), "Wed, Jan 07, 1998 02:03 PM");
    EXPECT_EQ(formatCreationDate(damaged), "");
}

} // namespace
} // namespace obrix
