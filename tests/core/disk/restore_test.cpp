// Restore of the checked-in data-part sample (written by obrix-mkimage from
// tests/data/disk/sample-data.json): no tools needed.

#include "disk/ImageRestore.h"
#include "disk/ImageStream.h"

#include "image/ImageWriter.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace obrix::disk {
namespace {

// The tests below count on this image's layout: a boot record area in blocks 0 to 2047, one type
// 0x83 partition in blocks 2048 to 4095 as segment 2, and free space after it.
const std::string kSample = std::string(OBRIX_TEST_DATA_DIR) + "/disk/sample-data.img";
// The same disk as written before the data part had zstd chunks (LZS, data
// version 1): such images keep restoring.
const std::string kLzsSample = std::string(OBRIX_TEST_DATA_DIR) + "/disk/sample-data-lzs.img";

// The buffer starts as zeros and the read is not checked, so a missing file or a block past the
// end also comes back as 512 zeros.
std::string readBlock(const std::string& path, std::uint64_t block) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(block * 512));
    std::string b(512, '\0');
    in.read(b.data(), 512);
    return b;
}

// Each char goes through uint8_t first, since a signed char of 0x80 or more would smear its sign
// over the higher bytes. The top byte is widened before the shift because bit 31 does not fit a
// signed int. Bytes 00 08 00 00 give 2048.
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
    // The partition table starts at byte 446. Within an entry, byte 4 is the type, bytes 8 to 11
    // the first block and bytes 12 to 15 the block count, lowest byte first.
    EXPECT_EQ(std::uint8_t(mbr[446 + 4]), 0x83);
    EXPECT_EQ(le32(mbr, 446 + 8), 2048u);
    EXPECT_EQ(le32(mbr, 446 + 12), 2048u);
    // Block 150 of the partition lies at disk block 2198. Its text names its own segment and
    // block, so data put in the wrong place would show.
    EXPECT_EQ(readBlock(target, 2048 + 150).substr(0, 20), "segment 2 block 150\n");
    EXPECT_EQ(readBlock(target, 2048 + 50), std::string(512, '\0')); // a zero piece
    EXPECT_EQ(readBlock(target, 7), std::string(512, '\0'));         // boot record area
    // Free space is left as it was.
    EXPECT_EQ(readBlock(target, 5000), std::string(512, 'X'));
}

TEST(Restore, AnLzsImageRestoresAsItsZstdCounterpart) {
    test::TempDir dir;
    std::string disks[2];
    const std::string images[2] = {kSample, kLzsSample};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(images[k]);
        // Data version 2 (zstd chunks) and 1 (LZS chunks).
        std::ifstream file(images[k], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), {});
        // The data part is found by its marker; its version is the 32-bit number right after those
        // four bytes.
        const std::size_t data = bytes.find("OBXD");
        ASSERT_NE(data, std::string::npos);
        EXPECT_EQ(le32(bytes, data + 4), k == 0 ? 2u : 1u);
        const std::string target = (dir / ("target" + std::to_string(k) + ".img")).string();
        // Both targets start with the same filling, so the free space that a restore leaves alone
        // compares equal too.
        dir.write("target" + std::to_string(k) + ".img", std::string(4u << 20, 'X'));
        const RestoreResult r = restoreImageFile(images[k], target, {}, nullptr, nullptr);
        ASSERT_TRUE(r.ok) << r.error;
        std::ifstream in(target, std::ios::binary);
        disks[k].assign(std::istreambuf_iterator<char>(in), {});
    }
    // Two empty or cut-off targets would also be equal, so the size is checked first.
    EXPECT_EQ(disks[0].size(), 4u << 20);
    // Compared as a bool, because EXPECT_EQ would print both 4 MiB strings on a mismatch.
    EXPECT_TRUE(disks[0] == disks[1]);
    EXPECT_EQ(readBlock(dir.path() / "target1.img", 2048).substr(0, 24),
              "segment 2 block 0\nsegmen");
}

// The target has 1 MiB, which is 2048 blocks, while the partitions end at block 4096. The refusal
// has to come before the first write, as the unchanged contents show.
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
    // A target that does not exist is an error that names it; the restore does not create the
    // file.
    r = restoreImageFile(kSample, (dir / "missing-target").string(), {}, nullptr, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("missing-target"), std::string::npos) << r.error;
    // A directory cannot serve as a target either.
    r = restoreImageFile(kSample, dir.path().string(), {}, nullptr, nullptr);
    EXPECT_FALSE(r.ok);
}

// An image that contradicts itself: a boot record area and a RAW partition
// whose record says `recorded` blocks are stored; `withPartition` decides
// whether the partition has a section at all.
std::string craftedImage(std::uint32_t recorded, bool withPartition) {
    ImageSpec layout;
    layout.compressionType = 2;
    layout.root.contentType = 13;
    layout.root.lSizeInBlocks = 4096;
    SegmentSpec boot;
    boot.contentType = 1;
    boot.lSizeInBlocks = 2048;
    boot.dwEngineValueA = 1;
    SegmentSpec part;
    part.bSystemID = 0x83;
    part.nTableSlot = 0;
    part.lStartBlock = 2048;
    part.lSizeInBlocks = 2048;
    // The count goes into the description, while the section written below holds one block. So 1
    // agrees with the data and 7 contradicts it.
    part.dwEngineValueA = recorded;
    layout.root.children = {boot, part};
    StringSink sink;
    ImageStreamWriter w(sink, 1);
    std::vector<std::uint8_t> block(512, 0x11);
    // These checks are EXPECT rather than ASSERT because gtest's ASSERT macros return without a
    // value, which a function returning a string cannot do.
    EXPECT_TRUE(w.writeLeadingPart(*serializeImage(layout)));
    // The number of sections is announced before the first one and has to match what follows:
    // leading part, data start, then begin, data and end for each section, then finish.
    EXPECT_TRUE(w.beginData(withPartition ? 2 : 1));
    // The single range {0, 1} is matched by one 512-byte block of data; the remaining blocks of
    // the segment have none stored.
    EXPECT_TRUE(w.beginSection({1, stream::kFillZero, 2048, {{0, 1}}}));
    EXPECT_TRUE(w.addData(block.data(), block.size()));
    EXPECT_TRUE(w.endSection());
    if (withPartition) {
        EXPECT_TRUE(w.beginSection({2, stream::kFillZero, 2048, {{0, 1}}}));
        EXPECT_TRUE(w.addData(block.data(), block.size()));
        EXPECT_TRUE(w.endSection());
    }
    EXPECT_TRUE(w.finish());
    return sink.bytes;
}

TEST(Restore, AnImageThatContradictsItselfIsNotRestored) {
    struct Case {
        std::uint32_t recorded;
        bool withPartition;
        const char* says;
    } cases[] = {
        {1, false, "segment 2 has no data"},
        {7, true, "segment 2 records 7 stored blocks, its data holds 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        test::TempDir dir;
        dir.write("crafted.img", craftedImage(c.recorded, c.withPartition));
        // Exactly the 4096 blocks the crafted layout needs, so the size check cannot be what
        // fails.
        dir.write("target.img", std::string(4096 * 512, 'X'));
        const RestoreResult r = restoreImageFile(
            (dir / "crafted.img").string(), (dir / "target.img").string(), {}, nullptr, nullptr);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
        EXPECT_NE(r.error.find("invalidated"), std::string::npos) << r.error;
        // No table points at the stale contents.
        const std::string mbr = readBlock((dir / "target.img").string(), 0);
        // 66 bytes are the four 16-byte table entries and the two signature bytes, from 446 to the
        // end of the block.
        EXPECT_EQ(mbr.substr(446, 66), std::string(66, '\0'));
    }
    // The same image, consistent, restores.
    test::TempDir dir;
    // One recorded block and one stored block: this shows that the failures above come from the
    // contradiction and not from the way the image is crafted.
    dir.write("good.img", craftedImage(1, true));
    dir.write("target.img", std::string(4096 * 512, 'X'));
    const RestoreResult r = restoreImageFile((dir / "good.img").string(),
                                             (dir / "target.img").string(), {}, nullptr, nullptr);
    EXPECT_TRUE(r.ok) << r.error;
}

} // namespace
} // namespace obrix::disk
