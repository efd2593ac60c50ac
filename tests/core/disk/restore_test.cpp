// Restore of the checked-in data-part sample (written by obrix-mkimage from
// tests/data/disk/sample-data.json): no tools needed.

#include "disk/ImageRestore.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace obrix::disk {
namespace {

const std::string kSample = std::string(OBRIX_TEST_DATA_DIR) + "/disk/sample-data.img";

std::string readBlock(const std::string& path, std::uint64_t block) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(block * 512));
    std::string b(512, '\0');
    in.read(b.data(), 512);
    return b;
}

std::uint32_t le32(const std::string& s, std::size_t at) {
    return std::uint8_t(s[at]) | std::uint8_t(s[at + 1]) << 8 | std::uint8_t(s[at + 2]) << 16 |
           std::uint32_t(std::uint8_t(s[at + 3])) << 24;
}

TEST(Restore, SampleGoesBackToItsPlacesWithItsTableLast) {
    test::TempDir dir;
    const std::string target = (dir / "target.img").string();
    // Old contents where the image has zeros must read as zeros afterwards.
    dir.write("target.img", std::string(4u << 20, 'X'));
    const RestoreResult r = restoreImageFile(kSample, target, {}, nullptr, nullptr);
    ASSERT_TRUE(r.ok) << r.error;
    const std::string mbr = readBlock(target, 0);
    EXPECT_EQ(std::uint8_t(mbr[510]), 0x55);
    EXPECT_EQ(std::uint8_t(mbr[511]), 0xAA);
    EXPECT_EQ(std::uint8_t(mbr[446 + 4]), 0x83);
    EXPECT_EQ(le32(mbr, 446 + 8), 2048u);
    EXPECT_EQ(le32(mbr, 446 + 12), 2048u);
    EXPECT_EQ(readBlock(target, 2048 + 150).substr(0, 20), "segment 2 block 150\n");
    EXPECT_EQ(readBlock(target, 2048 + 50), std::string(512, '\0')); // a zero piece
    EXPECT_EQ(readBlock(target, 7), std::string(512, '\0'));         // boot record area
    // Free space is left as it was.
    EXPECT_EQ(readBlock(target, 5000), std::string(512, 'X'));
}

TEST(Restore, TargetTooSmallIsRefusedUntouched) {
    test::TempDir dir;
    dir.write("small.img", std::string(1u << 20, 'X'));
    const RestoreResult r =
        restoreImageFile(kSample, (dir / "small.img").string(), {}, nullptr, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.targetTouched);
    EXPECT_NE(r.error.find("the image's partitions need 2 MB (4096 blocks)"), std::string::npos)
        << r.error;
    EXPECT_EQ(dir.read("small.img"), std::string(1u << 20, 'X'));
}

TEST(Restore, MissingImageAndTargetAreReported) {
    test::TempDir dir;
    RestoreResult r =
        restoreImageFile((dir / "none.img").string(), (dir / "t").string(), {}, nullptr, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("none.img"), std::string::npos);
    r = restoreImageFile(kSample, (dir / "missing-target").string(), {}, nullptr, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("missing-target"), std::string::npos) << r.error;
    r = restoreImageFile(kSample, dir.path().string(), {}, nullptr, nullptr);
    EXPECT_FALSE(r.ok);
}

} // namespace
} // namespace obrix::disk
