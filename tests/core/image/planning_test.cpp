/*
 * Writes small disk images from a layout, loads them with LoadFromImage and checks the partition
 * entries, percentages and size limits planned from them. Most tests go through Loaded, which
 * writes disk.img, loads it without the keep flag and holds the result in ref; tests that need a
 * changed image rewrite the same file and check the reference against it again. Layout sizes are
 * in blocks, 2,048 to the MB, while the size fields of an entry are in whole MB. The later tests
 * cover the rules for a user's settings and how a stored reference is compared with the current
 * image.
 */
#include "image/ImageInfo.h"
#include "image/ImagePlanning.h"

#include "ImageFixtures.h"

#include <gtest/gtest.h>

namespace obrix {
namespace {

using test::disk;
using test::fatSegment;
using test::kMB;
using test::segment;
using test::TempDir;

// Loads an image layout into a fresh reference.
struct Loaded {
    // A member, so that the directory outlives the constructor: several tests write disk.img again
    // in it and load it a second time.
    TempDir dir;
    CImageRef ref;
    bool ok = false;
    explicit Loaded(const ImageSpec& layout) {
        ref.szPath.assign(test::writeImage(dir, "disk.img", layout));
        // What the load prints is captured and dropped, so tests that expect a failed load stay
        // quiet. GoogleTest allows one stderr capture at a time, so a Loaded must not be built
        // while a test has its own capture running.
        testing::internal::CaptureStderr();
        ok = LoadFromImage(ref, false);
        testing::internal::GetCapturedStderr();
    }
    const CPartitionEntry& entry(std::size_t i) const { return ref.lstPartitions[i]; }
};

// Collects nPercent in list order, also from entries that are sized fixed, so these values can add
// up to more than PercentTotal reports.
std::vector<std::uint16_t> percents(const CImageRef& ref) {
    std::vector<std::uint16_t> v;
    for (const CPartitionEntry& e : ref.lstPartitions)
        v.push_back(e.nPercent);
    return v;
}

TEST(Planning, PercentagesRoundedUpAndCorrected) {
    // 30.2 %, 30.2 % and 39.7 % of a 1,000,000-block disk.
    Loaded a(
        disk(1000000, {fatSegment(kTypeFat16, 302000, 1000), fatSegment(kTypeFat16, 302000, 1000),
                       fatSegment(kTypeFat16, 397000, 1000)}));
    ASSERT_TRUE(a.ok);
    // Rounding up gives 31, 31 and 40, which is 102; the excess of 2 comes off the first entry and
    // leaves 29.
    EXPECT_EQ(percents(a.ref), (std::vector<std::uint16_t>{29, 31, 40}));
    EXPECT_EQ(PercentTotal(a.ref), 100u);

    Loaded exact(disk(1000000, {fatSegment(kTypeFat16, 300000, 1000),
                                fatSegment(kTypeFat16, 299000, 1000), segment(kTypeNtfs, 400000)}));
    ASSERT_TRUE(exact.ok);
    // The shares are 30 %, 29.9 % and 40 %. The middle one rounds up to 30 and the sum is exactly
    // 100, so nothing is taken off.
    EXPECT_EQ(percents(exact.ref), (std::vector<std::uint16_t>{30, 30, 40}));
    EXPECT_EQ(PercentTotal(exact.ref), 60u) << "the NTFS entry is sized fixed";
}

TEST(Planning, ExcessLargerThanOneEntryIsSpreadWithoutWrapping) {
    // Inside a container there may be many small partitions: 19 of 0.5 %
    // each round up to 1, 1.5 % to 2 and 89 % stays 89; the shares add up to
    // 100 % but the rounded values to 110.
    SegmentSpec ext = segment(kTypeContainer, 95000);
    // The 19 children fill the container's 95,000 blocks exactly, and with the 15,000 and 890,000
    // outside it the whole disk is in use.
    for (int i = 0; i < 19; ++i)
        ext.children.push_back(fatSegment(kTypeFat16, 5000, 100));
    ImageSpec layout = disk(
        1000000, {fatSegment(kTypeFat16, 15000, 100), fatSegment(kTypeFat16, 890000, 1000), ext});
    Loaded l(layout);
    ASSERT_TRUE(l.ok);
    const std::vector<std::uint16_t> p = percents(l.ref);
    ASSERT_EQ(p.size(), 21u);
    // The excess of 10 is more than the first entry has: it gives one (down
    // to 1 %), the next entry the remaining nine.
    EXPECT_EQ(p[0], 1);
    // 89 - 9 = 80, which brings the total to 1 + 80 + 19 = 100.
    EXPECT_EQ(p[1], 80);
    for (std::size_t i = 2; i < p.size(); ++i)
        EXPECT_EQ(p[i], 1) << "entry " << i;
}

TEST(Planning, FatAndNtfsLimits) {
    // FAT32 holding 100 MB of data; FAT16 whose data needs 30,000 clusters
    // of 8 blocks; NTFS of 1,000 MB.
    Loaded l(disk(8000 * kMB, {fatSegment(kTypeFat32, 2000 * kMB, 100 * kMB / 8, 0x0B),
                               fatSegment(kTypeFat16, 1000 * kMB, 30000, 6),
                               segment(kTypeNtfs, 1000 * kMB, 7)}));
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.ref.lstPartitions.size(), 3u);
    const CPartitionEntry& fat32 = l.entry(0);
    // The data takes up only 100 MB, so the 512 MB here are a floor for FAT32 and not the size of
    // its data.
    EXPECT_EQ(fat32.nMinSize, 512);
    EXPECT_EQ(fat32.nMaxSize, 8192);
    EXPECT_EQ(fat32.szType.str(), "FAT32 ");
    EXPECT_EQ(fat32.bResizeable, 1);
    EXPECT_EQ(fat32.bByPercent, 1);
    EXPECT_EQ(fat32.nPartNum, 1);
    EXPECT_EQ(fat32.bSegNum, 1);

    const CPartitionEntry& fat16 = l.entry(1);
    // 240,000 blocks are 117.2 MB; the entry holds whole MB, rounded down.
    EXPECT_EQ(fat16.nMinSize, 117);
    EXPECT_EQ(fat16.nMaxSize, 2048);
    EXPECT_EQ(fat16.nOrigSize, 1000);
    EXPECT_EQ(fat16.nNewSize, 1000);
    EXPECT_EQ(fat16.bSystemID, 6);

    const CPartitionEntry& ntfs = l.entry(2);
    // An entry that cannot be resized has its own size as both minimum and maximum.
    EXPECT_EQ(ntfs.nMinSize, 1000);
    EXPECT_EQ(ntfs.nMaxSize, 1000);
    EXPECT_EQ(ntfs.nNewSize, 1000);
    EXPECT_EQ(ntfs.bByPercent, 0);
    EXPECT_EQ(ntfs.bResizeable, 0);
    EXPECT_EQ(ntfs.nPartNum, 3);

    EXPECT_EQ(l.ref.nOrigDriveSize, 8000);
    // 512 MB (FAT32) + 240,000 blocks (FAT16) + 1,000 MB.
    EXPECT_EQ(l.ref.nMinDriveSize, BlocksToMB(1048576 + 240000 + 1000 * kMB));
}

// Runs the steps one by one, without a CImageRef, to see the values in blocks. The order matters:
// ReadImageFile fills info, ComputeDriveSizes works from it, and PlanPartitions needs the results
// of both.
TEST(Planning, Fat12DriveMinimumUsesItsOwnLimit) {
    SegmentSpec fat12 = fatSegment(kTypeFat12, 100000, 5000, 1);
    ImageSpec layout = disk(200000, {fat12});
    TempDir dir;
    const std::string path = test::writeImage(dir, "f.img", layout);
    ImageInfo info;
    DescriptionBlock d{};
    CreationTime t{};
    ASSERT_EQ(ReadImageFile(path, info, d, t), 1);
    // 2,500 clusters at 16 blocks is the first count below 4,096.
    EXPECT_EQ(MinDriveSize(info), 2500 * 16);
    std::vector<PartResizeInfo> plan;
    const DriveSizeSummary sizes = ComputeDriveSizes(info);
    EXPECT_EQ(sizes.lOrgDriveSizeInBlocks, 200000);
    // Success is 0 here, whereas ReadImageFile above reports it as 1.
    ASSERT_EQ(PlanPartitions(info, sizes, plan), 0);
    ASSERT_EQ(plan.size(), 1u);
    // The same 40,000 blocks as the drive minimum, reached another way: 5,000 clusters of 8 blocks
    // are accepted here because the plan allows up to 65,536 FAT entries, while MinDriveSize had
    // to go on to 2,500 clusters of 16.
    EXPECT_EQ(plan[0].lMinPartSizeInBlocks, 5000u * 8);
    EXPECT_EQ(plan[0].lMaxPartSizeInBlocks, 4194304u);
    EXPECT_EQ(plan[0].lMaxFATEntries, 65536u);
    EXPECT_EQ(plan[0].nSmallestClusterSizeInBlocks, 8);
    EXPECT_EQ(plan[0].nLargestClusterSizeInBlocks, 64);
    EXPECT_FLOAT_EQ(plan[0].fPercentOrgDrive, 50.0f);
    EXPECT_EQ(plan[0].bRestoreFlag, 1);
    EXPECT_EQ(plan[0].bEntryFlag, 1);
}

TEST(Planning, SegmentsInsideContainers) {
    SegmentSpec ext = segment(kTypeContainer, 600 * kMB, 5);
    ext.children = {fatSegment(kTypeFat16, 300 * kMB, 1000, 6), segment(kTypeNetware, 300 * kMB)};
    Loaded l(disk(1000 * kMB, {fatSegment(kTypeFat16, 400 * kMB, 1000, 6), ext}));
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.ref.lstPartitions.size(), 3u) << "the container is not listed";
    EXPECT_EQ(l.entry(0).szType.str(), "FAT16 ");
    EXPECT_EQ(l.entry(1).szType.str(), "FAT16 ext");
    // The container uses up a segment number although it has no entry: the first partition is 1,
    // the container 2 and its first child 3.
    EXPECT_EQ(l.entry(1).bSegNum, 3);
    EXPECT_EQ(l.entry(2).szType.str(), "NETWRE ext");
    EXPECT_EQ(l.entry(2).bResizeable, 0);
}

TEST(Planning, HostileSizesStayDefined) {
    // INT32_MAX blocks are about 1,048,576 MB, far more than the 16-bit size fields can hold, so
    // the entry has to saturate at 32,767 and not wrap.
    SegmentSpec huge = segment(kTypeFat16, INT32_MAX);
    huge.alClusterCount.fill(INT32_MAX); // no cluster size qualifies
    SegmentSpec negative = fatSegment(kTypeFat32, -5, 0);
    // Index 3 is the count for clusters of 8 blocks. This many clusters push the minimum to its
    // ceiling although the partition's own size is negative.
    negative.alClusterCount[3] = INT32_MAX;
    SegmentSpec ntfs = segment(kTypeNtfs, INT32_MIN);
    ImageSpec layout = disk(0, {huge, negative, ntfs}); // a disk of size 0
    Loaded l(layout);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.entry(0).nMinSize, 32767) << "own size, saturated";
    EXPECT_EQ(l.entry(0).nOrigSize, 32767);
    EXPECT_EQ(l.entry(1).nMinSize, 32767);
    EXPECT_EQ(l.entry(2).nMinSize, 1) << "a negative size counts as none";
    // There is no share of a drive of size 0, so the percentages come out as 0 and the division by
    // the drive size must not take place.
    for (const CPartitionEntry& e : l.ref.lstPartitions)
        EXPECT_EQ(e.nPercent, 0) << "partition " << int(e.nPartNum);
    EXPECT_EQ(l.ref.nOrigDriveSize, 1);
    // The drive minimum saturates at 65,535, the partition sizes above at 32,767.
    EXPECT_EQ(l.ref.nMinDriveSize, 65535);
}

TEST(Planning, MoreThanFourTopLevelPartitionsRefused) {
    std::vector<SegmentSpec> five;
    for (int i = 0; i < 4; ++i)
        five.push_back(fatSegment(kTypeFat16, 100 * kMB, 1000));
    // This is the fifth segment that counts towards the limit. The free space and the boot record
    // added after it do not count, as the second load shows.
    five.push_back(segment(kTypePartitionTable, 1));
    five.push_back(segment(kTypeFree, 100));
    five.push_back(segment(kTypeBootRecord, 63));
    Loaded l(disk(1000 * kMB, five));
    EXPECT_FALSE(l.ok);
    // A refused layout leaves the list empty; the first four partitions are not kept.
    EXPECT_TRUE(l.ref.lstPartitions.empty());
    // Index 4 is the partition table, as the four FAT16 segments were added before it.
    five.erase(five.begin() + 4);
    Loaded four(disk(1000 * kMB, five));
    EXPECT_TRUE(four.ok);
}

TEST(Planning, DescriptionIsCutAtTheFirstControlCharacter) {
    // The search for the cut starts after the first character, so a control character at the very
    // beginning is kept together with the text behind it. Of a text of 512 characters the field
    // keeps 511.
    const struct {
        const char* what;
        std::string text;
        std::string expected;
    } cases[] = {
        {"plain text", "Plain text", "Plain text"},
        {"a line break", "Line one\r\nLine two", "Line one"},
        {"an 8-bit character", "Caf\xE9 au lait", "Caf"},
        {"a control character first", "\x01Starts with a control", "\x01Starts with a control"},
        {"longer than the field", std::string(512, 'x'), std::string(511, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImageSpec layout = disk(1000 * kMB, {segment(kTypeNtfs, 1000 * kMB)});
        layout.description = c.text;
        Loaded l(layout);
        ASSERT_TRUE(l.ok);
        EXPECT_EQ(l.ref.szDescription.str(), c.expected);
    }
}

TEST(Planning, KeepFlagRefreshesOnlyTimeAndDescription) {
    ImageSpec layout =
        disk(1000 * kMB, {fatSegment(kTypeFat16, 600 * kMB, 1000), segment(kTypeNtfs, 400 * kMB)});
    Loaded l(layout);
    ASSERT_TRUE(l.ok);
    // Refers to an entry inside the list. The load with the keep flag leaves the entries in place,
    // so e can be read after it; once the load without the flag has run, the test indexes the list
    // afresh.
    CPartitionEntry& e = l.ref.lstPartitions[0];
    e.nNewSize = 700;
    e.nPercent = 55;
    e.bByPercent = 0;
    l.ref.nOrigDriveSize = 1234;
    l.ref.nMinDriveSize = 99;
    layout.tmCreated[0] = 42;
    layout.description = "New text";
    // Halves the partition in the image. nOrigSize must go on showing 600 after the load with the
    // keep flag and change to 300 only in the full load.
    layout.root.children[0].lSizeInBlocks = 300 * kMB;
    test::writeImage(l.dir, "disk.img", layout);

    ASSERT_TRUE(LoadFromImage(l.ref, true));
    EXPECT_EQ(l.ref.tmCreated[0], 42);
    EXPECT_EQ(l.ref.szDescription.str(), "New text");
    EXPECT_EQ(e.nNewSize, 700);
    EXPECT_EQ(e.nPercent, 55);
    EXPECT_EQ(e.bByPercent, 0);
    EXPECT_EQ(e.nOrigSize, 600);
    EXPECT_EQ(l.ref.nOrigDriveSize, 1234);
    EXPECT_EQ(l.ref.nMinDriveSize, 99);

    // Without the flag the entries and drive sizes are planned anew, so the 1,234 set above gives
    // way to the image's 1,000 MB.
    ASSERT_TRUE(LoadFromImage(l.ref, false));
    EXPECT_EQ(l.ref.lstPartitions[0].nOrigSize, 300);
    EXPECT_EQ(l.ref.nOrigDriveSize, 1000);
}

// A disk with nothing but free space has no partition to list and the load fails, but by then the
// header's time is already in the reference. A caller who needs the old time after a failure must
// copy the reference before loading.
TEST(Planning, FailedLoadAfterTheHeaderHasOverwrittenTheTime) {
    ImageSpec layout = disk(100 * kMB, {segment(kTypeFree, 100 * kMB)});
    layout.tmCreated[5] = 101;
    Loaded l(layout);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.ref.tmCreated[5], 101);
    EXPECT_TRUE(l.ref.szDescription.empty());
}

// A reference with two partitions: FAT16 (min 117, max 2048) and NTFS 1000.
CImageRef limitsRef() {
    CImageRef r;
    // The sum of both minimums, 117 + 1,000.
    r.nMinDriveSize = 1117;
    auto add = [&](std::int16_t min, std::int16_t max, std::uint8_t resizable) {
        auto e = std::make_unique<CPartitionEntry>();
        e->nMinSize = min;
        e->nMaxSize = max;
        e->nNewSize = max;
        e->bResizeable = resizable;
        e->bByPercent = resizable;
        e->nPercent = 50;
        r.lstPartitions.append(std::move(e));
    };
    add(117, 2048, 1);
    add(1000, 1000, 0);
    return r;
}

// The choices come from the first argument and the drive minimum from the second. A size above the
// entry's maximum is refused even when the entry is sized by percentage. The sum of the fixed
// sizes matters only while no entry uses a percentage above 0.
TEST(Planning, SettingsFit) {
    const CImageRef limits = limitsRef();
    struct Case {
        const char* name;
        std::uint8_t byPercent0;
        std::int16_t size0;
        std::uint16_t percent0;
        bool fits;
    };
    const Case cases[] = {
        {"by percentage", 1, 2048, 50, true},
        // 0 % counts as no percentage: the fixed 1,000 MB is below 1,117.
        {"percentage 0", 1, 117, 0, false},
        {"fixed within limits", 0, 200, 0, true},
        // 116 + 1000 fixed in all, below the drive minimum of 1117.
        {"fixed below its minimum", 0, 116, 0, false},
        {"above the maximum, by percent", 1, 2049, 30, false},
        {"above the maximum, fixed", 0, 2049, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImageRef r;
        // A new copy for each case, so that no setting carries over from the one before.
        r.copyFrom(limits);
        r.lstPartitions[0].bByPercent = c.byPercent0;
        r.lstPartitions[0].nNewSize = c.size0;
        r.lstPartitions[0].nPercent = c.percent0;
        EXPECT_EQ(SettingsFit(r, limits), c.fits);
    }

    // All fixed, each within its limits, but together smaller than the
    // drive minimum: does not fit; a percentage above 0 skips the test.
    CImageRef small;
    small.copyFrom(limits);
    CImageRef tight;
    tight.copyFrom(limits);
    tight.nMinDriveSize = 1500;
    small.lstPartitions[0].bByPercent = 0;
    small.lstPartitions[0].nNewSize = 200;
    // 200 + 1,000 = 1,200 MB would meet the 1,117 in limits but not the 1,500 in tight.
    EXPECT_FALSE(SettingsFit(small, tight));
    small.lstPartitions[0].bByPercent = 1;
    small.lstPartitions[0].nPercent = 10;
    EXPECT_TRUE(SettingsFit(small, tight));

    CImageRef fewer;
    fewer.copyFrom(limits);
    fewer.lstPartitions.remove(fewer.lstPartitions.at(1));
    // The entry that is left is within its limits and sized by percentage, so the differing number
    // of entries is reason enough to refuse.
    EXPECT_FALSE(SettingsFit(fewer, limits));
}

TEST(Planning, UserSettingRules) {
    CPartitionEntry e;
    e.nMinSize = 117;
    e.nMaxSize = 20000;
    EXPECT_TRUE(IsFixedSizeAllowed(e, 117));
    // 16,384 MB is a ceiling of its own: the entry's maximum of 20,000 would let 16,385 pass.
    EXPECT_TRUE(IsFixedSizeAllowed(e, 16384));
    EXPECT_FALSE(IsFixedSizeAllowed(e, 116));
    EXPECT_FALSE(IsFixedSizeAllowed(e, 16385));
    e.nMinSize = -5;
    // A size of 0 is refused even where the entry's minimum lies below it.
    EXPECT_FALSE(IsFixedSizeAllowed(e, 0));
    EXPECT_TRUE(IsPercentAllowed(0));
    EXPECT_TRUE(IsPercentAllowed(100));
    EXPECT_FALSE(IsPercentAllowed(101));
    EXPECT_FALSE(IsPercentAllowed(-1));

    CImageRef r = limitsRef();
    r.lstPartitions[0].nPercent = 100;
    r.lstPartitions[1].nPercent = 50; // sized fixed: not counted
    EXPECT_EQ(PercentTotal(r), 100u);
    EXPECT_TRUE(IsPercentTotalAllowed(r));
    r.lstPartitions[1].bByPercent = 1;
    // Both entries count now, and 100 + 50 = 150 is over the limit.
    EXPECT_FALSE(IsPercentTotalAllowed(r));
}

ImageSpec twoPartitionImage() {
    return disk(2000 * kMB,
                {fatSegment(kTypeFat16, 1000 * kMB, 30000, 6), segment(kTypeNtfs, 1000 * kMB, 7)});
}

TEST(Planning, DiffersFromImage) {
    ImageSpec layout = twoPartitionImage();
    Loaded l(layout);
    ASSERT_TRUE(l.ok);
    // The check refreshes time and description in the scratch copy but leaves its entries as they
    // came. It therefore has to be filled from the reference first, or the entries would differ on
    // their own.
    CImageRef scratch;
    scratch.copyFrom(l.ref);
    EXPECT_FALSE(DiffersFromImage(l.ref, scratch));

    // Each call starts from the unaltered layout and rewrites the file that l.ref points to, so
    // one difference is tested at a time.
    const auto changed = [&](auto change) {
        ImageSpec s = twoPartitionImage();
        change(s);
        test::writeImage(l.dir, "disk.img", s);
        CImageRef scratch;
        scratch.copyFrom(l.ref);
        return DiffersFromImage(l.ref, scratch);
    };
    EXPECT_TRUE(changed([](ImageSpec& s) { s.tmCreated[1] = 59; }));
    EXPECT_TRUE(changed([](ImageSpec& s) { s.description = "Other"; }));
    // Seen only because the scratch copy is planned from the image: with the
    // keep flag the scratch keeps the reference's entries.
    CImageRef fresh;
    fresh.copyFrom(l.ref);
    fresh.lstPartitions.clear();
    ImageSpec resized = twoPartitionImage();
    // Time and description stay the same, so the entries alone tell the two references apart.
    resized.root.children[1].lSizeInBlocks = 900 * kMB;
    test::writeImage(l.dir, "disk.img", resized);
    ASSERT_TRUE(LoadFromImage(fresh, false));
    EXPECT_TRUE(DiffersFromImage(l.ref, fresh));

    // A changed magic number must count as a difference although time, description and partitions
    // are the same.
    EXPECT_TRUE(changed([](ImageSpec& s) { s.magic = 1; }));

    // A reference without entries is loaded itself.
    test::writeImage(l.dir, "disk.img", twoPartitionImage());
    CImageRef empty;
    empty.szPath = l.ref.szPath;
    CImageRef s2;
    // With only a path set, the first argument is filled from the image by the check itself, so
    // there is no difference to report. Callers must expect it to be changed.
    EXPECT_FALSE(DiffersFromImage(empty, s2));
    EXPECT_EQ(empty.lstPartitions.size(), 2u);
}

TEST(Planning, RevalidateKeepsFittingSettingsAndTakesRefreshedValues) {
    ImageSpec layout = twoPartitionImage();
    Loaded l(layout);
    ASSERT_TRUE(l.ok);
    // A marker that shows whether the reference is replaced as a whole: new times and sizes are
    // taken over, yet this byte has to survive.
    l.ref.abReserved[0] = 0x5A;
    EXPECT_TRUE(Revalidate(l.ref)) << "unchanged image";

    // New creation time and a grown FAT16 partition: the user's percentage
    // still fits, so the reference takes the new values and keeps its choice.
    l.ref.lstPartitions[0].nPercent = 45;
    layout.tmCreated[0] = 33;
    layout.root.children[0].lSizeInBlocks = 1100 * kMB;
    // The drive grows by the same 100 MB as the partition, so 1,100 + 1,000 still fill it.
    layout.root.lSizeInBlocks = 2100 * kMB;
    test::writeImage(l.dir, "disk.img", layout);
    EXPECT_TRUE(Revalidate(l.ref));
    EXPECT_EQ(l.ref.tmCreated[0], 33);
    EXPECT_EQ(l.ref.lstPartitions[0].nOrigSize, 1100);
    EXPECT_EQ(l.ref.lstPartitions[0].nPercent, 45);
    EXPECT_EQ(l.ref.nOrigDriveSize, 2100);
    EXPECT_EQ(l.ref.abReserved[0], 0x5A) << "reserved bytes are kept";

    // Made again, with FAT16 data grown past the user's fixed size: not
    // valid.
    layout.tmCreated[0] = 34;
    l.ref.lstPartitions[0].bByPercent = 0;
    // 150 MB is above the old minimum of 117 but below the new one of 234, so this choice stops
    // fitting.
    l.ref.lstPartitions[0].nNewSize = 150;
    layout.root.children[0].alClusterCount[3] = 60000; // needs 234 MB
    // Half as many clusters of twice the size: 30,000 x 16 is the same 480,000 blocks as 60,000 x
    // 8, so neither cluster size gets by with less.
    layout.root.children[0].alClusterCount[4] = 30000;
    test::writeImage(l.dir, "disk.img", layout);
    // Kept for comparison: a refused Revalidate must leave the old limits as well as the user's
    // size in place, so the new minimum does not show up in the entry.
    CImageRef before;
    before.copyFrom(l.ref);
    EXPECT_FALSE(Revalidate(l.ref));
    EXPECT_EQ(l.ref.lstPartitions[0].nNewSize, 150) << "left for the user to review";
    EXPECT_EQ(l.ref.lstPartitions[0].nMinSize, before.lstPartitions[0].nMinSize);

    // An image that cannot be read: not valid.
    l.dir.write("disk.img", "junk");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Revalidate(l.ref));
    testing::internal::GetCapturedStderr();
}

TEST(Planning, RevalidateWithNothingResizableTakesTheNewPlan) {
    ImageSpec layout = disk(2000 * kMB, {segment(kTypeNtfs, 1000 * kMB, 7)});
    Loaded l(layout);
    ASSERT_TRUE(l.ok);
    // The number of entries now differs, which SettingsFit refuses. Here no entry is resizable and
    // there is no choice of the user's to protect, so Revalidate takes over the new plan and
    // returns true.
    layout.root.children.push_back(segment(kTypeHpfs, 500 * kMB, 7));
    test::writeImage(l.dir, "disk.img", layout);
    EXPECT_TRUE(Revalidate(l.ref));
    ASSERT_EQ(l.ref.lstPartitions.size(), 2u);
    EXPECT_EQ(l.ref.lstPartitions[1].szType.str(), "HPFS  ");
}

} // namespace
} // namespace obrix
