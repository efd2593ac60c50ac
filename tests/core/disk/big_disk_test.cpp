// A GPT disk beyond 1 TiB: a sparse 2.5 TiB disk-image file whose second
// partition is 2,200 GiB (more blocks than 32 bits count: its section needs
// data version 2's 64-bit counts) and whose last partition starts beyond
// 2 TiB (more than a 32-bit position holds),
// with small file systems made by Debian's tools. Captured, planned and
// restored onto a sparse 3 TiB target: only the used blocks are read and
// written, so the files hold a few MiB.

#include "disk/ImageCapture.h"
#include "disk/ImageRestore.h"

#include "DiskToolsShell.h"
#include "image/ImageInfo.h"
#include "image/ImagePlanning.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace obrix::disk {
namespace {

namespace fs = std::filesystem;
using test_shell::sh;
using test_shell::shOut;

constexpr std::uint64_t kGiB = 2097152; // blocks
constexpr std::uint64_t kSourceBlocks = 2560 * kGiB;
constexpr std::uint64_t kTargetBlocks = 3072 * kGiB;
constexpr std::uint64_t kEspStart = 2048, kEspBlocks = 81920; // 40 MiB
constexpr std::uint64_t kDataStart = 83968, kDataBlocks = 2200 * kGiB;
static_assert(kDataBlocks > 0xFFFFFFFFu);
constexpr std::uint64_t kLastStart = 2304 * kGiB, kLastBlocks = 131072; // 64 MiB

// The ESP with a file, a 64 MiB ext4 at the start of the 2,200 GiB
// partition, a 64 MiB ext4 filling the last one; each ext4 with files.
const char* kMakeBigDisk = R"(set -e
head -c 3000000 /dev/urandom > r1.bin; seq 1 100000 > t1.txt
D=big.img
truncate -s 2560G $D
sgdisk -n 1:2048:+40M -t 1:EF00 -n 2:83968:+2200G -t 2:8300 -c 2:data \
  -n 3:4831838208:+64M -t 3:8300 -c 3:last $D >/dev/null
mkfs.fat -F 32 -s 1 --offset=2048 -h 2048 $D 40960 >/dev/null 2>&1
mcopy -i $D@@1048576 t1.txt ::/
ext() { # start label
  truncate -s 64M e.img
  mkfs.ext4 -q -F -L $2 -b 4096 e.img
  debugfs -w e.img >/dev/null 2>&1 <<EOF
write r1.bin big.bin
mkdir etc
write t1.txt etc/t1.txt
EOF
  dd if=e.img of=$D bs=512 seek=$1 conv=notrunc,sparse status=none; rm e.img
}
ext 83968 data
ext 4831838208 last
)";

class BigDisk : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (sh("command -v sgdisk sfdisk mkfs.fat mcopy mtype fsck.fat mkfs.ext4 debugfs e2fsck "
               "resize2fs >/dev/null") != 0) {
            s_skip = "disk tools not installed (gdisk, dosfstools, mtools, e2fsprogs)";
            return;
        }
        s_dir = new test::TempDir;
        if (!sparseFileFits(s_dir->path() / "probe", kTargetBlocks * 512)) {
            s_skip = "the temporary directory's file system holds no sparse file of 3 TiB";
            return;
        }
        ASSERT_EQ(sh("cd " + s_dir->path().string() + " && bash -c '" + kMakeBigDisk + "'"), 0);
        const CaptureResult r =
            captureDiskToFile(path("big.img"), path("big-image.img"), {"big", 2}, nullptr, nullptr);
        ASSERT_TRUE(r.ok) << r.error;
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override {
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
    }

    // A file of `bytes` that allocates (almost) nothing.
    static bool sparseFileFits(const fs::path& file, std::uint64_t bytes) {
        const int fd = ::open(file.c_str(), O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        struct stat st {};
        const bool ok = ::ftruncate(fd, off_t(bytes)) == 0 &&
                        ::pwrite(fd, "x", 1, off_t(bytes - 1)) == 1 && ::fstat(fd, &st) == 0 &&
                        std::uint64_t(st.st_blocks) < 1024;
        ::close(fd);
        fs::remove(file);
        return ok;
    }

    static std::string path(const std::string& name) { return (s_dir->path() / name).string(); }

    static std::string target() {
        fs::remove(path("target.img"));
        EXPECT_EQ(
            sh("truncate -s " + std::to_string(kTargetBlocks * 512) + " " + path("target.img")), 0);
        return path("target.img");
    }

    // Start and size of each partition, by number, as sfdisk reads them.
    static std::map<int, std::pair<std::uint64_t, std::uint64_t>> table(const std::string& disk) {
        std::map<int, std::pair<std::uint64_t, std::uint64_t>> parts;
        std::istringstream in(shOut("sfdisk -d " + disk + " 2>/dev/null"));
        std::string line;
        while (std::getline(in, line)) {
            const auto colon = line.find(" : start=");
            if (colon == std::string::npos || line.rfind(disk, 0) != 0)
                continue;
            const int n = std::stoi(line.substr(disk.size(), colon - disk.size()));
            const std::uint64_t start = std::stoull(line.substr(colon + 9));
            const std::uint64_t size = std::stoull(line.substr(line.find("size=") + 5));
            parts[n] = {start, size};
        }
        return parts;
    }

    // sgdisk -v clean with the backup at the target's end; the ESP and both
    // ext4 checked and their files read back where the table says they are.
    static void checkFiles(const std::string& disk) {
        const std::string verify = shOut("sgdisk -v " + disk + " 2>&1");
        EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
        const auto parts = table(disk);
        ASSERT_EQ(parts.size(), 3u) << shOut("sfdisk -d " + disk);
        const std::string d = s_dir->path().string();
        const std::string esp = path("esp.img");
        ASSERT_EQ(sh("dd if=" + disk + " of=" + esp +
                     " bs=512 skip=" + std::to_string(parts.at(1).first) +
                     " count=" + std::to_string(parts.at(1).second) + " status=none"),
                  0);
        EXPECT_EQ(sh("fsck.fat -n " + esp + " >/dev/null"), 0) << shOut("fsck.fat -n " + esp);
        EXPECT_EQ(sh("mtype -i " + esp + " ::/t1.txt | cmp -s - " + d + "/t1.txt"), 0);
        for (int n : {2, 3}) {
            const std::string at =
                "'" + disk + "?offset=" + std::to_string(parts.at(n).first * 512) + "'";
            EXPECT_EQ(sh("e2fsck -fn " + at + " >/dev/null 2>&1"), 0) << shOut("e2fsck -fn " + at);
            EXPECT_EQ(
                sh("debugfs -R 'cat /big.bin' " + at + " 2>/dev/null | cmp -s - " + d + "/r1.bin"),
                0)
                << n;
            EXPECT_EQ(sh("debugfs -R 'cat /etc/t1.txt' " + at + " 2>/dev/null | cmp -s - " + d +
                         "/t1.txt"),
                      0)
                << n;
        }
    }

    static RestoreResult restore(const std::string& disk, const CImageRef* plan) {
        RestoreOptions o;
        o.plan = plan;
        o.threads = 2;
        return restoreImageFile(path("big-image.img"), disk, o, nullptr, nullptr);
    }

    static test::TempDir* s_dir;
    static std::string s_skip;
};

test::TempDir* BigDisk::s_dir = nullptr;
std::string BigDisk::s_skip;

TEST_F(BigDisk, ImageHoldsTheRealSizesAndTheConsoleFieldsCapped) {
    EXPECT_LT(fs::file_size(path("big-image.img")), 16u << 20);
    ImageInfo info;
    DescriptionBlock description{};
    CreationTime created{};
    ASSERT_EQ(ReadImageFile(path("big-image.img"), info, description, created), 3);
    EXPECT_EQ(info.pDiskSegment->sizeInBlocks(), kSourceBlocks);
    EXPECT_EQ(info.pDiskSegment->lSizeInBlocks, INT32_MAX); // what the console reads
    std::map<std::uint64_t, std::uint64_t> partitions;      // start -> size
    Map<Segment*> top;
    ASSERT_EQ(info.GetTopLevelSegments(top), 0);
    for (int i = 0; i < top.count(); ++i)
        partitions[top[i]->startBlock()] = top[i]->sizeInBlocks();
    const std::map<std::uint64_t, std::uint64_t> want{
        {kEspStart, kEspBlocks}, {kDataStart, kDataBlocks}, {kLastStart, kLastBlocks}};
    EXPECT_EQ(partitions, want);

    const DriveSizeSummary sizes = ComputeDriveSizes(info);
    EXPECT_EQ(sizes.lOrgDriveSizeInBlocks, std::int64_t(kSourceBlocks));
    CImageRef ref(path("big-image.img"));
    ASSERT_TRUE(LoadFromImage(ref, false));
    ASSERT_EQ(ref.lstPartitions.size(), 3u);
    EXPECT_EQ(ref.nOrigDriveSize, 65535); // the largest the set holds
    EXPECT_EQ(ref.lstPartitions.at(1)->nOrigSize, 32767);
    EXPECT_EQ(ref.lstPartitions.at(1)->nPercent, 86); // 2,200 of 2,560 GiB, rounded up
}

TEST_F(BigDisk, RestoresUnplannedAtTheCapturedPlaces) {
    const std::string disk = target();
    const RestoreResult r = restore(disk, nullptr);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_LT(r.bytesWritten, 64u << 20);
    const auto parts = table(disk);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts.at(2), std::make_pair(kDataStart, kDataBlocks));
    EXPECT_EQ(parts.at(3), std::make_pair(kLastStart, kLastBlocks));
    checkFiles(disk);
    struct stat st {};
    ASSERT_EQ(::stat(disk.c_str(), &st), 0);
    EXPECT_LT(std::uint64_t(st.st_blocks) * 512, 256u << 20); // sparse: only what was written
}

TEST_F(BigDisk, RestoresByPlanWithTheLastPartitionBeyondOneTiB) {
    // The ESP at its size, the 2,200 GiB partition at the size the set
    // shows for it (the largest it holds: it keeps its size), the last by
    // 1 % of the target.
    CImageRef ref(path("big-image.img"));
    ASSERT_TRUE(LoadFromImage(ref, false));
    ASSERT_EQ(ref.lstPartitions.size(), 3u);
    ref.lstPartitions.at(0)->bByPercent = 0;
    ref.lstPartitions.at(1)->bByPercent = 0;
    ref.lstPartitions.at(1)->nNewSize = 32767;
    ref.lstPartitions.at(2)->bByPercent = 1;
    ref.lstPartitions.at(2)->nPercent = 1;
    const std::string disk = target();
    const RestoreResult r = restore(disk, &ref);
    ASSERT_TRUE(r.ok) << r.error;
    const auto parts = table(disk);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts.at(2), std::make_pair(kDataStart, kDataBlocks));
    const std::uint64_t share = kTargetBlocks / 100 / 2048 * 2048;
    EXPECT_EQ(parts.at(3), std::make_pair(kDataStart + kDataBlocks, share));
    EXPECT_GT(parts.at(3).first, std::uint64_t(INT32_MAX));
    const std::string last =
        "'" + disk + "?offset=" + std::to_string(parts.at(3).first * 512) + "'";
    const std::string count =
        shOut("debugfs -R stats " + last + " 2>/dev/null | sed -n 's/^Block count: *//p'");
    EXPECT_EQ(count, std::to_string(share / 8) + "\n") << shOut("debugfs -R stats " + last);
    checkFiles(disk);
}

// A partition of 2,200 GiB with no file system, stored whole: its holes are
// skipped without reading them (reading 2 TiB of zeros would take minutes),
// and its data, at its start, beyond its block 2^32 and at its last block,
// goes back to the same places, the blocks between them zeros (holes) again.
TEST(BigDiskWhole, APartitionStoredWholeKeepsDataBeyondTwoTiBAndSkipsItsHoles) {
    if (sh("command -v sgdisk sfdisk >/dev/null") != 0)
        GTEST_SKIP() << "gdisk or fdisk not installed";
    test::TempDir dir;
    const std::string d = dir.path().string();
    constexpr std::uint64_t kStart = 2048, kBlocks = 2200 * kGiB;
    const std::uint64_t beyond = kStart + (std::uint64_t(1) << 32) + 4096 + 3; // not on a piece
    const std::uint64_t last = kStart + kBlocks - 1;
    const std::string make =
        "cd " + d +
        " && truncate -s 2201G disk.img && sgdisk -n 1:2048:+2200G -t 1:8300 disk.img >/dev/null"
        " && head -c 65536 /dev/urandom > a.bin && head -c 1536 /dev/urandom > b.bin"
        " && head -c 512 /dev/urandom > c.bin"
        " && dd if=a.bin of=disk.img bs=512 seek=2048 conv=notrunc status=none"
        " && dd if=b.bin of=disk.img bs=512 seek=" +
        std::to_string(beyond) +
        " conv=notrunc status=none && dd if=c.bin of=disk.img bs=512 seek=" + std::to_string(last) +
        " conv=notrunc status=none";
    struct stat st {};
    ASSERT_EQ(sh(make), 0);
    ASSERT_EQ(::stat((d + "/disk.img").c_str(), &st), 0);
    if (std::uint64_t(st.st_blocks) * 512 > (64u << 20))
        GTEST_SKIP() << "the temporary directory's file system holds no sparse file of 2 TiB";

    const CaptureResult c =
        captureDiskToFile(d + "/disk.img", d + "/whole.img", {"whole", 2}, nullptr, nullptr);
    ASSERT_TRUE(c.ok) << c.error;
    // The GPT area's non-zero pieces, and the partition's: 128 blocks at its
    // start, the 4 KiB pieces around the 3 blocks beyond 2 TiB and the last one.
    ImageInfo info;
    DescriptionBlock description{};
    CreationTime created{};
    ASSERT_EQ(ReadImageFile(d + "/whole.img", info, description, created), 1);
    const Segment& part = *info.segment(2);
    EXPECT_EQ(part.sizeInBlocks(), kBlocks);
    EXPECT_EQ(part.dwEngineValueA, 128u + 8 + 8);

    ASSERT_EQ(sh("truncate -s 2201G " + d + "/target.img"), 0);
    RestoreOptions o;
    o.threads = 2;
    const RestoreResult r =
        restoreImageFile(d + "/whole.img", d + "/target.img", o, nullptr, nullptr);
    ASSERT_TRUE(r.ok) << r.error;
    auto same = [&](const std::string& file, std::uint64_t at, std::uint64_t blocks) {
        return sh("dd if=" + d + "/target.img bs=512 skip=" + std::to_string(at) + " count=" +
                  std::to_string(blocks) + " status=none | cmp -s - " + d + "/" + file) == 0;
    };
    EXPECT_TRUE(same("a.bin", kStart, 128));
    EXPECT_TRUE(same("b.bin", beyond, 3));
    EXPECT_TRUE(same("c.bin", last, 1));
    EXPECT_EQ(sh("dd if=" + d + "/target.img bs=512 skip=" + std::to_string(beyond - 5) +
                 " count=5 status=none | cmp -s -n 2560 - /dev/zero"),
              0);
    ASSERT_EQ(::stat((d + "/target.img").c_str(), &st), 0);
    EXPECT_LT(std::uint64_t(st.st_blocks) * 512, 64u << 20); // sparse: only what was written
}

// A partition beyond 16 TiB (the largest file system this program resizes,
// the most a segment with data holds) is refused before anything is read
// of it, naming it. The temporary directory's file system may hold no file
// of 17 TiB (ext4 stops at 16 TiB); the shared-memory one (tmpfs) does.
TEST(BigDiskWhole, APartitionBeyondSixteenTiBIsRefusedNamingIt) {
    if (sh("command -v sgdisk >/dev/null") != 0)
        GTEST_SKIP() << "gdisk not installed";
    test::TempDir dir;
    std::string place = dir.path().string();
    struct ShmDir {
        std::string path;
        ~ShmDir() {
            if (!path.empty())
                fs::remove_all(path);
        }
    } shm;
    if (sh("truncate -s 17T " + place + "/disk.img 2>/dev/null") != 0) {
        char tmpl[] = "/dev/shm/obrix-big-XXXXXX";
        if (!::mkdtemp(tmpl))
            GTEST_SKIP() << "no file system here holds a sparse file of 17 TiB";
        shm.path = place = tmpl;
        if (sh("truncate -s 17T " + place + "/disk.img 2>/dev/null") != 0)
            GTEST_SKIP() << "no file system here holds a sparse file of 17 TiB";
    }
    ASSERT_EQ(sh("sgdisk -n 1:2048:+16385G -t 1:8300 " + place + "/disk.img >/dev/null"), 0);
    const CaptureResult c =
        captureDiskToFile(place + "/disk.img", place + "/out.img", {"big", 2}, nullptr, nullptr);
    EXPECT_FALSE(c.ok);
    EXPECT_NE(c.error.find("the partition or area at block 2048 holds 34361835520 blocks; this "
                           "image format stores at most 34359738368 blocks (16 TiB)"),
              std::string::npos)
        << c.error;
    EXPECT_FALSE(fs::exists(place + "/out.img"));
}

} // namespace
} // namespace obrix::disk
