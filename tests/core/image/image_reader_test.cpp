/*
 * Builds disk images from trees of segment specifications, turns them into bytes, and reads them
 * back through ReadImageFile. The return value is the number of top-level partitions when the read
 * succeeds and an error code otherwise, so most tests check it together with the segment tree left
 * in ImageInfo. Several tests cut or patch the bytes between writing and reading, using the fixed
 * start of the tree at byte 643. The last tests skip the file and fill ImageInfo directly, or read
 * a stored sample with its compressed data.
 */
#include "image/CompressedFileHandle.h"
#include "image/ImageErrors.h"
#include "image/ImageInfo.h"
#include "image/ImagePlanning.h"

#include "ImageFixtures.h"

#include <gtest/gtest.h>

#include <climits>

namespace obrix {
namespace {

using test::disk;
using test::fatSegment;
using test::kMB;
using test::segment;
using test::TempDir;

// Holds what one read gives back apart from the tree, which goes into the ImageInfo that the
// caller passes and can look at afterwards.
struct ReadResult {
    int rc = 0;
    DescriptionBlock description{};
    CreationTime created{};
    std::string stderrText;
};

ReadResult readBytes(const std::string& bytes, ImageInfo& info) {
    TempDir dir;
    dir.write("t.img", bytes);
    ReadResult r;
    // A mark that no test image stores, so a creation time the reader did not reach can be told
    // from one it filled in.
    r.created.fill(-7);
    testing::internal::CaptureStderr();
    r.rc = ReadImageFile((dir / "t.img").string(), info, r.description, r.created);
    r.stderrText = testing::internal::GetCapturedStderr();
    return r;
}

ReadResult readSpec(const ImageSpec& layout, ImageInfo& info) {
    return readBytes(test::bytesOf(layout), info);
}

ImageSpec fourPartitions() {
    // Six segments end up at the top level, of which four count as partitions: FAT16, NTFS, FAT32
    // and the container. The two inside the container are at level 2 and are not counted.
    ImageSpec layout = disk(
        4000 * kMB, {segment(kTypeBootRecord, 63), fatSegment(kTypeFat16, 1000 * kMB, 30000, 6),
                     segment(kTypeNtfs, 1000 * kMB, 7), segment(kTypeFree, 100 * kMB),
                     fatSegment(kTypeFat32, 1000 * kMB, 25600, 0x0B)});
    SegmentSpec ext = segment(kTypeContainer, 800 * kMB, 5);
    ext.children = {fatSegment(kTypeFat16, 400 * kMB, 1000), segment(kTypeNtfs, 400 * kMB, 7)};
    layout.root.children.push_back(ext);
    return layout;
}

TEST(ImageReader, ReadsHeaderTreeAndCounts) {
    ImageSpec layout = fourPartitions();
    layout.dwHeaderWord = 0xA1B2C3D4;
    layout.nHeaderShort = 0x1234;
    layout.szTag = {'T', 'A', 'G'};
    layout.root.children[1].nTableSlot = 2;
    layout.root.children[1].bBootable = 0x80;
    layout.root.children[1].lStartBlock = 63;
    ImageInfo info;
    const ReadResult r = readSpec(layout, info);
    EXPECT_EQ(r.rc, 4) << "boot record and free space are not top-level partitions";
    EXPECT_EQ(r.stderrText, "");
    EXPECT_EQ(std::string(r.description.data()), "Test image");
    EXPECT_EQ(r.created, layout.tmCreated);
    EXPECT_EQ(info.geometry.numCylinders, 1024);
    EXPECT_EQ(info.geometry.numHead, 255);
    EXPECT_EQ(info.geometry.numSectors, 63);
    EXPECT_EQ(info.dwHeaderWord, 0xA1B2C3D4u);
    EXPECT_EQ(info.nHeaderShort, 0x1234);
    EXPECT_EQ(info.szTag[2], 'G');

    const Segment& fat = *info.pDiskSegment->children[1];
    EXPECT_EQ(fat.nLevel, 1);
    EXPECT_EQ(fat.contentType, kTypeFat16);
    EXPECT_EQ(fat.bSystemID, 6);
    EXPECT_EQ(fat.lStartBlock, 63u);
    EXPECT_EQ(fat.lSizeInBlocks, 1000 * kMB);
    // Entry 3 is the one for clusters of 8 blocks, so it holds the 30000 given to fatSegment
    // unchanged; entry 2 would hold 60000 and entry 4 15000.
    EXPECT_EQ(fat.alClusterCount[3], 30000);
    EXPECT_EQ(fat.nTableSlot, 2);
    EXPECT_EQ(fat.bBootable, 0x80);

    // Root, its six children, then the container's two children after it.
    ASSERT_EQ(info.segmentCount(), 9);
    EXPECT_EQ(info.segment(0), info.pDiskSegment);
    EXPECT_EQ(info.segment(6)->contentType, kTypeContainer);
    EXPECT_EQ(info.segment(7)->nLevel, 2);
    EXPECT_EQ(info.segment(8)->contentType, kTypeNtfs);
}

TEST(ImageReader, LinearListFollowsNestedContainersOnly) {
    SegmentSpec inner = segment(kTypeContainer, 200 * kMB);
    inner.children = {segment(kTypeNtfs, 100 * kMB), segment(kTypeHpfs, 100 * kMB)};
    SegmentSpec outer = segment(kTypeContainer, 500 * kMB);
    outer.children = {segment(kTypeFat16, 100 * kMB), inner, segment(kTypeFat12, 10 * kMB)};
    SegmentSpec fat = segment(kTypeFat16, 100 * kMB);
    fat.children = {segment(kTypeContainer, 1), segment(kTypeNtfs, 1)}; // never listed
    ImageInfo info;
    EXPECT_EQ(readSpec(disk(1000 * kMB, {fat, outer}), info).rc, 2);
    std::vector<int> types;
    for (int i = 0; i < info.segmentCount(); ++i)
        types.push_back(info.segment(i)->contentType);
    // A container's children follow it at once, before its next sibling: root 13, FAT16 4, outer
    // 13, its FAT16 4, inner 13 with 7 and 8, and then outer's FAT12 3.
    EXPECT_EQ(types, (std::vector<int>{13, 4, 13, 4, 13, 7, 8, 3}));

    ImageSpec plainRoot = disk(100 * kMB, {segment(kTypeNtfs, 50 * kMB)});
    plainRoot.root.contentType = kTypeRaw;
    ImageInfo plain;
    // The partition count comes from the root's children whatever the root's type is, while the
    // linear list goes below a segment only if it is a container.
    EXPECT_EQ(readSpec(plainRoot, plain).rc, 1);
    EXPECT_EQ(plain.segmentCount(), 1) << "a root that is not a container lists only itself";
}

TEST(ImageReader, FileEndingInsideTheTreeEndsTheTree) {
    const std::string whole = test::bytesOf(fourPartitions());
    const std::size_t tree = 643;
    const std::size_t record = Segment::kRecordSize;

    ImageInfo cutInFirstChild;
    // Cut in the middle of the second top-level record (the FAT16 one): its
    // size is there, its cluster counts and child count are not.
    const std::size_t secondChild = tree + 2 * record;
    ReadResult r = readBytes(whole.substr(0, secondChild + 20), cutInFirstChild);
    EXPECT_EQ(r.rc, 1);
    ASSERT_EQ(cutInFirstChild.pDiskSegment->children.count(), 2);
    const Segment& partial = *cutInFirstChild.pDiskSegment->children[1];
    EXPECT_EQ(partial.lSizeInBlocks, 1000 * kMB);
    EXPECT_EQ(partial.alClusterCount[3], 0);
    EXPECT_EQ(partial.nTableSlot, -1);

    ImageInfo cutAtRecord;
    r = readBytes(whole.substr(0, secondChild), cutAtRecord);
    EXPECT_EQ(r.rc, 62) << "only the boot record was left";
    EXPECT_EQ(r.stderrText, "No partitions to process. (gdi)\n");
    EXPECT_EQ(cutAtRecord.pDiskSegment->children.count(), 1);

    // Every cut gives a defined result.
    for (std::size_t cut = 0; cut <= whole.size(); cut += 7) {
        ImageInfo info;
        const int rc = readBytes(whole.substr(0, cut), info).rc;
        // 49 and 50 come from cuts inside the header, 62 from cuts that leave no partition, and 1
        // to 4 depend on how many of the four partitions are still there.
        EXPECT_TRUE(rc == 49 || rc == 50 || rc == 62 || (rc >= 1 && rc <= 4)) << cut << ": " << rc;
    }
}

TEST(ImageReader, HeaderErrorsAndDescriptionCopy) {
    ImageSpec layout = fourPartitions();
    layout.description = std::string(512, 'D'); // no NUL in the block
    layout.magic = 0xBEEFFEED;
    ImageInfo a;
    ReadResult r = readSpec(layout, a);
    EXPECT_EQ(r.rc, 49);
    EXPECT_EQ(std::string(r.description.data(), 512), std::string(512, 'D'));
    // The description is handed over even when the magic is wrong, but the creation time is not
    // touched, so a caller must not use it after this error.
    EXPECT_EQ(r.created[0], -7) << "the header was never read";

    layout.magic = CompressedFileHandle::kMagic;
    layout.version = 30;
    ImageInfo b;
    EXPECT_EQ(readSpec(layout, b).rc, 50);

    // Put back to the accepted value so that the compression type is the one wrong field left.
    layout.version = 31;
    layout.compressionType = 3;
    ImageInfo c;
    EXPECT_EQ(readSpec(layout, c).rc, 71);

    layout.compressionType = 2;
    // Compressed disk data after the tree does not disturb the read: header and tree are stored
    // uncompressed whatever the type says.
    layout.diskData = std::string(100000, 'z');
    ImageInfo d;
    EXPECT_EQ(readSpec(layout, d).rc, 4) << "the leading part is read plainly";

    TempDir dir;
    ImageInfo e;
    DescriptionBlock desc{};
    CreationTime created{};
    EXPECT_EQ(ReadImageFile((dir / "none.img").string(), e, desc, created), 12);
}

TEST(ImageReader, NoPartitionsGives62) {
    ImageInfo info;
    const ReadResult r = readSpec(
        disk(100 * kMB, {segment(kTypeBootRecord, 63), segment(kTypeFree, 100 * kMB)}), info);
    EXPECT_EQ(r.rc, 62);
    EXPECT_EQ(r.stderrText, "No partitions to process. (gdi)\n");
}

TEST(ImageReader, HostileTreesFailCleanly) {
    // A chain of containers nested past the limit.
    SegmentSpec deep = segment(kTypeNtfs, 1);
    for (int level = 0; level < ImageInfo::kMaxSegmentDepth + 5; ++level) {
        SegmentSpec c = segment(kTypeContainer, 1);
        c.children.push_back(std::move(deep));
        deep = std::move(c);
    }
    ImageSpec deepSpec = disk(100, {});
    deepSpec.root = std::move(deep);
    EXPECT_FALSE(serializeImage(deepSpec)) << "the writer refuses past the limit";
    // Build the same bytes by hand: records that each claim one child.
    ImageSpec shallow = disk(100, {});
    // Takes the 643 bytes before the tree and the root's record as a template. Byte 2 holds the
    // low byte of the type and bytes 136 and 137 the child count, low byte first.
    std::string chain = test::bytesOf(shallow).substr(0, 643);
    std::string rec = test::bytesOf(shallow).substr(643, Segment::kRecordSize);
    rec[2] = kTypeContainer;
    rec[136] = 1;
    // Each record claims one child and the next record is that child, so every one goes a level
    // deeper and the limit is passed before the bytes run out.
    for (int i = 0; i < ImageInfo::kMaxSegmentDepth + 10; ++i)
        chain += rec;
    ImageInfo info;
    ReadResult r = readBytes(chain, info);
    EXPECT_EQ(r.rc, -31);
    EXPECT_EQ(r.stderrText, "Segment tree nested too deeply.\n");

    // Two containers of 40,000 segments each: every child list fits a Map,
    // but the tree as a whole is capped long before memory runs out.
    std::string wide = test::bytesOf(shallow).substr(0, 643);
    auto withChildren = [&](std::uint16_t n) {
        std::string r = rec;
        // 40000 is 0x9C40, so byte 136 becomes 0x40 and byte 137 becomes 0x9C. The tree then has 1
        // + 2 + 80000 = 80003 segments.
        r[136] = char(n & 0xFF);
        r[137] = char(n >> 8);
        return r;
    };
    wide += withChildren(2);
    for (int half = 0; half < 2; ++half) {
        wide += withChildren(40000);
        for (int i = 0; i < 40000; ++i)
            wide += withChildren(0);
    }
    ImageInfo wideInfo;
    r = readBytes(wide, wideInfo);
    EXPECT_EQ(r.rc, -31);
    EXPECT_EQ(r.stderrText, "Too many disk segments.\n");
}

TEST(ImageReader, ClaimedChildrenBeyondTheFileAreNotMade) {
    ImageSpec layout = disk(100 * kMB, {segment(kTypeNtfs, 50 * kMB)});
    // The root claims 65535 children but the file ends after one. A child is made only when there
    // are bytes for it, so the claim alone costs no memory.
    layout.root.childCount = 65535;
    ImageInfo info;
    EXPECT_EQ(readSpec(layout, info).rc, 1);
    EXPECT_EQ(info.pDiskSegment->children.count(), 1);
}

TEST(ImageReader, TopLevelSegmentsSkipFreeAndBootRecords) {
    ImageInfo info;
    ASSERT_EQ(readSpec(fourPartitions(), info).rc, 4);
    Map<Segment*> top;
    top.addItem(nullptr); // appends after what the caller has
    EXPECT_EQ(info.GetTopLevelSegments(top), 0);
    ASSERT_EQ(top.count(), 5);
    EXPECT_EQ(top[1]->contentType, kTypeFat16);
    EXPECT_EQ(top[4]->contentType, kTypeContainer);
}

} // namespace
} // namespace obrix

namespace obrix {
namespace {

TEST(ImageInfoList, LinearListPastMapCountFails) {
    ImageInfo info;
    info.pDiskSegment->contentType = kTypeContainer;
    // With the root this makes 65536 entries for the linear list, one more than a Map can count,
    // so adding the last one must fail.
    for (int i = 0; i < 65535; ++i)
        ASSERT_GE(info.pDiskSegment->children.addItem(new Segment), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(info.rebuildLinearSegmentMap(), -31);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(info.segmentCount(), 65535) << "full, never wrapped";
    // One child turned into free space drops out, which leaves 65534 of the 65535.
    info.pDiskSegment->children[0]->contentType = kTypeFree;
    Map<Segment*> top;
    EXPECT_EQ(info.GetTopLevelSegments(top), 0);
    EXPECT_EQ(top.count(), 65534);
}

} // namespace
} // namespace obrix

namespace obrix {
namespace {

// The image that obrix-mkimage writes from the sample of its README.
const std::string kSample =
    (std::filesystem::path(OBRIX_TEST_DATA_DIR) / "image/sample.img").string();

TEST(SampleImage, LoadsAndItsCompressedDataReadsBack) {
    CImageRef ref(kSample);
    ASSERT_TRUE(LoadFromImage(ref, false));
    EXPECT_EQ(ref.szDescription.str(), "Accounting PCs, Windows 98");
    EXPECT_EQ(formatCreationTime(ref.tmCreated), "Wed Jan 07 14:03:09 1998\n");
    EXPECT_EQ(ref.nOrigDriveSize, 4000);
    ASSERT_EQ(ref.lstPartitions.size(), 3u);
    EXPECT_EQ(ref.lstPartitions[0].szType.str(), "FAT16 ");
    EXPECT_EQ(ref.lstPartitions[1].szType.str(), "NTFS  ");
    EXPECT_EQ(ref.lstPartitions[2].szType.str(), "FAT32 ext");
    EXPECT_EQ(ref.lstPartitions[2].nMinSize, 512);

    CompressedFileHandle file;
    ASSERT_EQ(file.Open(kSample, BasicFileHandle::kModeRead), 0);
    ASSERT_EQ(file.compressionType(), 2u);
    // Header and tree are uncompressed, so the type is set to 0 while they are read. Setting it
    // back to 2 afterwards makes the next Read expect a block header at the current position.
    file.setCompressionType(0);
    ImageInfo info;
    ASSERT_EQ(info.ReadHeader(file), 0);
    ASSERT_EQ(info.ReadBody(file), 0);
    file.setCompressionType(2);
    std::string data;
    std::string buf(50000, '\0');
    std::uint16_t count = 0;
    int rc;
    // The data is 5000 times 16 = 80000 bytes. The first read fills the buffer with 50000; the
    // second delivers the other 30000 together with code 19 and ends the loop, so its bytes have
    // to be appended after it.
    while ((rc = file.Read(buf.data(), std::uint16_t(buf.size()), &count)) == 0)
        data.append(buf.data(), count);
    data.append(buf.data(), count);
    EXPECT_EQ(rc, 19) << "the end of the blocks";
    std::string expected;
    for (int i = 0; i < 5000; ++i)
        expected += "some disk bytes ";
    EXPECT_EQ(data, expected);
}

// Beyond 1 TiB: the 32-bit fields hold the values capped and bytes 120-135
// the real ones; a disk up to 1 TiB keeps those bytes zero (its image as
// before), and bytes there that disagree with the 32-bit fields (an image
// from elsewhere) are not taken.
TEST(ImageReader, WideBlocksBeyondOneTiB) {
    const std::uint64_t disk = 5368709120; // 2.5 TiB
    struct Case {
        std::uint64_t start, size;
        bool wide;
    } cases[] = {
        {2048, 81920, false},
        {83968, 2516582400, true},      // size above 2^31 - 1
        {4831838208, 131072, true},     // start above 2^32 - 1
        {2147483648, 2147483647, false} // both still fit
    };
    // The full name is needed because the local variable disk hides the function.
    ImageSpec layout = obrix::test::disk(0, {});
    setSegmentBlocks(layout.root, 0, disk);
    for (const Case& c : cases) {
        SegmentSpec s = obrix::test::segment(kTypeWhole, 0, 0x83);
        setSegmentBlocks(s, c.start, c.size);
        const bool wide = s.abWideBlocks != std::array<std::uint8_t, 16>{};
        EXPECT_EQ(wide, c.wide) << c.start;
        layout.root.children.push_back(s);
    }
    // Garbage where the console reads nothing: the 32-bit fields count.
    SegmentSpec foreign = obrix::test::segment(kTypeWhole, 4096, 0x83);
    // This is 705032704, the low 32 bits of 5000000000. The filler in the wide bytes does not
    // match it, so the reader must keep the 32-bit start and size.
    foreign.lStartBlock = 5000000000 - 4294967296;
    foreign.abWideBlocks.fill(0x5A);
    layout.root.children.push_back(foreign);

    TempDir dir;
    const std::string path = obrix::test::writeImage(dir, "wide.img", layout);
    ImageInfo info;
    DescriptionBlock description{};
    CreationTime created{};
    ASSERT_EQ(ReadImageFile(path, info, description, created), 5);
    EXPECT_EQ(info.pDiskSegment->sizeInBlocks(), disk);
    EXPECT_EQ(info.pDiskSegment->lSizeInBlocks, INT32_MAX);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Segment& s = *info.pDiskSegment->children[int(k)];
        EXPECT_EQ(s.startBlock(), cases[k].start) << k;
        EXPECT_EQ(s.sizeInBlocks(), cases[k].size) << k;
        // The 32-bit start stops at UINT32_MAX instead of wrapping, so code that reads only this
        // field sees a very large start and not a wrong small one.
        EXPECT_EQ(s.lStartBlock, std::min<std::uint64_t>(cases[k].start, UINT32_MAX)) << k;
    }
    const Segment& f = *info.pDiskSegment->children[4];
    EXPECT_EQ(f.startBlock(), 5000000000 - 4294967296);
    EXPECT_EQ(f.sizeInBlocks(), 4096u);
    EXPECT_EQ(ComputeDriveSizes(info).lOrgDriveSizeInBlocks, std::int64_t(disk));
}

} // namespace
} // namespace obrix
