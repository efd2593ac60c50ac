// Where a plan puts partitions on large targets, decided before anything is
// written: an MBR entry holds 32-bit blocks, so a plan that would end a
// partition beyond 2 TiB is refused rather than cut.

#include "disk/RestoreLayout.h"

#include "disk/SegmentFacts.h"
#include "image/ContentType.h"
#include "image/ImagePlanning.h"
#include "image/ImageWriter.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>

namespace obrix::disk {
namespace {

constexpr std::uint64_t kLayoutGiB = 2097152; // blocks

// An MBR disk of 100 GiB: its boot record area, a 10 GiB ext4 (facts as
// capture records them, resize2fs -P 1 GiB) and free space.
ImageSpec mbrDiskWithExt() {
    ImageSpec image;
    image.compressionType = 2;
    std::memcpy(image.szTag.data(), "OBRIX", 5);
    image.root.contentType = kTypeContainer;
    setSegmentBlocks(image.root, 0, 100 * kLayoutGiB);
    SegmentSpec boot;
    boot.contentType = kTypeBootRecord;
    setSegmentBlocks(boot, 0, 2048);
    SegmentSpec ext;
    ext.contentType = kTypeExtFs;
    ext.bSystemID = 0x83;
    ext.nTableSlot = 0;
    setSegmentBlocks(ext, 2048, 10 * kLayoutGiB);
    SegmentFacts facts;
    facts.kind = SegmentFacts::kExt;
    facts.ext.blockBytes = 4096;
    facts.ext.blockCount = 10 * kLayoutGiB / 8;
    facts.ext.usedBlocks = 1000;
    facts.ext.minimumBlocks = kLayoutGiB / 8;
    ext.abEngineDataA = encodeFacts(facts);
    SegmentSpec free;
    free.contentType = kTypeFree;
    setSegmentBlocks(free, 2048 + 10 * kLayoutGiB, 90 * kLayoutGiB - 2048);
    image.root.children = {boot, ext, free};
    return image;
}

TEST(RestoreLayout, MbrPlansEndingBeyondTwoTiBAreRefused) {
    test::TempDir dir;
    const std::string path = (dir.path() / "mbr.img").string();
    ASSERT_TRUE(writeImageFile(path, mbrDiskWithExt()));
    ImageInfo info;
    DescriptionBlock description{};
    CreationTime created{};
    ASSERT_EQ(ReadImageFile(path, info, description, created), 1);
    CImageRef plan(path);
    ASSERT_TRUE(LoadFromImage(plan, false));
    ASSERT_EQ(plan.lstPartitions.size(), 1u);
    plan.lstPartitions.at(0)->bByPercent = 1;
    plan.lstPartitions.at(0)->nPercent = 90;
    struct Case {
        std::uint64_t target;
        bool fits;
    } cases[] = {{1536 * kLayoutGiB, true}, {3072 * kLayoutGiB, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        std::string error;
        const auto layout = planRestore(info, c.target, &plan, &error);
        EXPECT_EQ(layout.has_value(), c.fits) << error;
        if (layout)
            EXPECT_EQ(layout->segments[2].size, c.target * 90 / 100 / 2048 * 2048);
        else
            EXPECT_NE(error.find("MBR partition table"), std::string::npos) << error;
    }
}

} // namespace
} // namespace obrix::disk
