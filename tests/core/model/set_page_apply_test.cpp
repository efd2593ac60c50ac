/*
 * Checks how edited image and TCP/IP settings reach a set's data. The image tests write real image
 * files into a temporary directory and keep one CImageRef across several calls, because the result
 * depends on the path and partition list it already holds. takeImagePath decides whether a path
 * counts as new and drops the old list if so, refreshImage goes on to read the file, and
 * imageSettingsFit compares the kept list with what is on disk. The last test needs no files and
 * runs on a plain CSet.
 */
#include "model/SetPageApply.h"

#include "image/ImagePlanning.h"
#include "model/Address.h"
#include "model/Set.h"

#include "../image/ImageFixtures.h"

#include <gtest/gtest.h>

namespace obrix {
namespace {

using test::disk;
using test::fatSegment;
using test::kMB;
using test::segment;

ImageSpec twoPartitions() {
    return disk(2000 * kMB, {fatSegment(kTypeFat16, 500 * kMB, 1000), segment(kTypeNtfs, 700 * kMB)});
}

// Starts gtest's capture on construction and throws the captured text away on destruction. gtest
// allows one stderr capture at a time, so a scope must not hold two of these.
struct QuietStderr {
    QuietStderr() { testing::internal::CaptureStderr(); }
    ~QuietStderr() { testing::internal::GetCapturedStderr(); }
};

TEST(SetPageApply, SamePathInOtherCaseKeepsPartitionSettings) {
    test::TempDir dir;
    QuietStderr quiet;
    CImageRef image(test::writeImage(dir, "Base.img", twoPartitions()));
    ASSERT_TRUE(LoadFromImage(image, false));
    // A marker value: if the list were rebuilt from the file, this edit would be lost and the
    // check for 10 below would fail.
    image.lstPartitions[0].nPercent = 10;
    std::string upper = image.szPath.str();
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    EXPECT_FALSE(pageapply::takeImagePath(image, upper));
    EXPECT_EQ(image.lstPartitions.size(), 2u);
    EXPECT_EQ(image.lstPartitions[0].nPercent, 10);

    EXPECT_TRUE(pageapply::takeImagePath(image, "other.img"));
    EXPECT_EQ(image.szPath.view(), "other.img");
    EXPECT_TRUE(image.lstPartitions.empty());
}

TEST(SetPageApply, RefreshPlansNewImageAndReportsUnreadable) {
    test::TempDir dir;
    QuietStderr quiet;
    const std::string path = test::writeImage(dir, "a.img", twoPartitions());
    dir.write("not.img", "this is no image");

    CImageRef image;
    EXPECT_EQ(pageapply::refreshImage(image, path), pageapply::ImageRefresh::Ready);
    EXPECT_EQ(image.lstPartitions.size(), 2u);
    EXPECT_EQ(image.szDescription.view(), "Test image");

    EXPECT_EQ(pageapply::refreshImage(image, (dir / "not.img").string()),
              pageapply::ImageRefresh::Unreadable);
    EXPECT_TRUE(image.lstPartitions.empty()) << "the new path is kept, its old plan dropped";
    EXPECT_EQ(pageapply::refreshImage(image, ""), pageapply::ImageRefresh::Unreadable);
}

TEST(SetPageApply, SettingsThatNoLongerFitAreReported) {
    test::TempDir dir;
    QuietStderr quiet;
    const std::string path = test::writeImage(dir, "a.img", twoPartitions());
    CImageRef image;
    ASSERT_EQ(pageapply::refreshImage(image, path), pageapply::ImageRefresh::Ready);
    EXPECT_TRUE(pageapply::imageSettingsFit(image));

    // The file is replaced by an image with another layout under the same
    // name: the kept entries no longer match.
    test::writeImage(dir, "a.img", disk(2000 * kMB, {segment(kTypeNtfs, 900 * kMB)}));
    // The path is unchanged, so the two kept entries are compared with a disk that now has a
    // single NTFS partition. The mismatch is reported instead of being planned over.
    EXPECT_EQ(pageapply::refreshImage(image, path), pageapply::ImageRefresh::SettingsChanged);
    EXPECT_EQ(image.lstPartitions.size(), 2u) << "the user's settings stay for review";

    CImageRef missing("missing.img");
    EXPECT_FALSE(pageapply::imageSettingsFit(missing));
}

TEST(SetPageApply, TcpIpMovesTheTemplateAddressToTheRangeStart) {
    CSet set;
    set.compNext.netAddr = *ParseAddress("10.0.0.99");
    pageapply::TcpIpValues v;
    // Gives 0x12. The check below expects the whole value back, so the 0x10 bit has to survive
    // next to the low ones.
    v.fTcpIp = 2 | 0x10;
    v.ipFrom = *ParseAddress("10.0.0.5");
    v.ipTo = *ParseAddress("10.0.0.14");
    v.ipNetmask = *ParseAddress("255.255.255.0");
    v.ipGateway = *ParseAddress("10.0.0.1");
    pageapply::storeTcpIp(set, v);
    EXPECT_EQ(set.fTcpIp, 0x12);
    EXPECT_EQ(FormatAddress(set.ipFrom), "10.0.0.5");
    EXPECT_EQ(FormatAddress(set.ipTo), "10.0.0.14");
    EXPECT_EQ(FormatAddress(set.ipNetmask), "255.255.255.0");
    EXPECT_EQ(FormatAddress(set.ipGateway), "10.0.0.1");
    EXPECT_EQ(FormatAddress(set.compNext.netAddr), "10.0.0.5");
}

} // namespace
} // namespace obrix
