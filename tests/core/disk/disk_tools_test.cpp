// Capture and restore on disk-image files made and checked with Debian's own
// tools: sfdisk, mkfs.fat, mtools, mkfs.ntfs, ntfscp, ntfscat, ntfsfix and
// fsck.fat. The disks are sparse files of about a gigabyte holding a few MiB.

#include "disk/ImageCapture.h"
#include "disk/ImageRestore.h"

#include "DiskToolsShell.h"
#include "image/ImagePlanning.h"
#include "support/SystemTools.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace obrix::disk {
namespace {

namespace fs = std::filesystem;

using test_shell::sh;
using test_shell::shOut;

// The tools the sample disk is made and checked with; empty when all are there.
std::string missingTools() {
    return test::missingSystemTools({"sfdisk", "mkfs.fat", "mcopy", "mtype", "mkfs.ntfs", "ntfscp",
                                     "ntfscat", "ntfsfix", "fsck.fat"});
}

// Partition starts and sizes of the sample disk, in blocks.
constexpr std::uint64_t kP1 = 2048, kP2 = 1230848, kP3 = 1312768, kP5 = 1314816;

// The sample disk: an MBR with a FAT32 primary (600 MiB, bootable), an NTFS
// primary (40 MiB), an extended partition (200 MiB) holding a FAT16 logical
// (64 MiB), and free space behind it, filled with a few files each.
const char* kMakeDisk = R"(set -e
D=disk.img
truncate -s 1100M $D
sfdisk -q $D >/dev/null <<SF
label: dos
${D}1 : start=2048, size=600MiB, type=c, bootable
${D}2 : start=1230848, size=40MiB, type=7
${D}3 : start=1312768, size=200MiB, type=5
${D}5 : start=1314816, size=64MiB, type=6
SF
mkfs.fat -F 32 -s 8 --offset=2048 -h 2048 $D 614400 >/dev/null 2>&1
mkfs.fat -F 16 -s 4 --offset=1314816 -h 1314816 $D 65536 >/dev/null 2>&1
head -c 3000000 /dev/urandom > r1.bin; seq 1 200000 > t1.txt; head -c 70000 /dev/urandom > r2.bin
mmd -i $D@@1048576 ::/dir
mcopy -i $D@@1048576 r1.bin t1.txt ::/
mcopy -i $D@@1048576 r2.bin ::/dir/
mcopy -i $D@@673185792 t1.txt r2.bin ::/
truncate -s 40M ntfs.img
mkfs.ntfs -q -F -Q -s 512 -p 1230848 -H 255 -S 63 ntfs.img >/dev/null 2>&1
ntfscp ntfs.img r1.bin r1.bin >/dev/null
ntfscp ntfs.img t1.txt t1.txt >/dev/null
dd if=ntfs.img of=$D bs=512 seek=1230848 conv=notrunc,sparse status=none
rm ntfs.img
)";

class DiskTools : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_missing = missingTools();
        if (!s_missing.empty())
            return;
        s_dir = new test::TempDir;
        ASSERT_EQ(sh("cd " + s_dir->path().string() + " && sh -c '" + kMakeDisk + "'"), 0);
        const CaptureResult r = captureDiskToFile(path("disk.img"), path("disk-image.img"),
                                                  {"Sample disk", 2}, nullptr, nullptr);
        ASSERT_TRUE(r.ok) << r.error;
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override {
        if (!s_dir)
            GTEST_SKIP() << "not installed: " << s_missing << " (scripts/setup.sh installs them)";
    }

    static std::string path(const std::string& name) { return (s_dir->path() / name).string(); }

    // An empty sparse target of `mb` MiB.
    static std::string target(const std::string& name, int mb) {
        fs::remove(path(name));
        EXPECT_EQ(sh("truncate -s " + std::to_string(mb) + "M " + path(name)), 0);
        return path(name);
    }

    struct Part {
        std::uint64_t start = 0, size = 0;
        std::string type;
    };
    // The partitions sfdisk reads from a disk, by number.
    static std::map<int, Part> table(const std::string& disk) {
        std::map<int, Part> parts;
        std::istringstream in(shOut("sfdisk -d " + disk + " 2>/dev/null"));
        std::string line;
        while (std::getline(in, line)) {
            const auto colon = line.find(" : ");
            if (colon == std::string::npos || line.rfind(disk, 0) != 0)
                continue;
            Part p;
            int n = std::stoi(line.substr(disk.size(), colon - disk.size()));
            std::sscanf(line.c_str() + colon, " : start= %lu, size= %lu", &p.start, &p.size);
            const auto t = line.find("type=");
            p.type = line.substr(t + 5, line.find_first_of(", ", t + 5) - t - 5);
            parts[n] = p;
        }
        return parts;
    }

    // Copies a partition out (sparse) for the tools that take a whole file.
    static std::string extract(const std::string& disk, const Part& p, const std::string& name) {
        const std::string out = path(name);
        EXPECT_EQ(sh("rm -f " + out + " && dd if=" + disk + " of=" + out +
                     " bs=1M iflag=skip_bytes,count_bytes skip=" + std::to_string(p.start * 512) +
                     " count=" + std::to_string(p.size * 512) + " conv=sparse status=none"),
                  0);
        return out;
    }

    // fsck.fat -n and ntfsfix -n clean, and every file byte-identical.
    static void checkDisk(const std::string& disk) {
        auto parts = table(disk);
        ASSERT_EQ(parts.size(), 4u) << shOut("sfdisk -d " + disk);
        const std::string p1 = extract(disk, parts[1], "check1.img");
        const std::string p2 = extract(disk, parts[2], "check2.img");
        const std::string p5 = extract(disk, parts[5], "check5.img");
        EXPECT_EQ(sh("fsck.fat -n " + p1 + " >/dev/null"), 0) << shOut("fsck.fat -n " + p1);
        EXPECT_EQ(sh("fsck.fat -n " + p5 + " >/dev/null"), 0) << shOut("fsck.fat -n " + p5);
        EXPECT_EQ(sh("ntfsfix -n " + p2 + " >/dev/null"), 0) << shOut("ntfsfix -n " + p2);
        const std::string d = s_dir->path().string();
        for (const char* f : {"r1.bin", "t1.txt", "dir/r2.bin"})
            EXPECT_EQ(sh("mtype -i " + p1 + " ::/" + f + " | cmp -s - " + d + "/" +
                         fs::path(f).filename().string()),
                      0)
                << "FAT32 " << f;
        for (const char* f : {"t1.txt", "r2.bin"})
            EXPECT_EQ(sh("mtype -i " + p5 + " ::/" + f + " | cmp -s - " + d + "/" + f), 0)
                << "FAT16 " << f;
        for (const char* f : {"r1.bin", "t1.txt"})
            EXPECT_EQ(sh("ntfscat " + p2 + " " + f + " | cmp -s - " + d + "/" + f), 0)
                << "NTFS " << f;
        // The boot sectors know where their partitions now start.
        EXPECT_EQ(hiddenSectors(p1), parts[1].start);
        EXPECT_EQ(hiddenSectors(p2), parts[2].start);
        EXPECT_EQ(hiddenSectors(p5), parts[5].start);
    }

    // The 32-bit hidden-sector field of a boot sector.
    static std::uint64_t hiddenSectors(const std::string& file) {
        return std::stoull(shOut("od -An -tu4 -j28 -N4 " + file));
    }

    // The image's own plan, with the given sizes in MB (0: keep the planned one).
    static CImageRef plan(int fat32MB, int fat16MB) {
        CImageRef ref(path("disk-image.img"));
        EXPECT_TRUE(LoadFromImage(ref, false));
        EXPECT_EQ(ref.lstPartitions.size(), 3u);
        auto set = [&](std::size_t k, int mb) {
            CPartitionEntry* e = ref.lstPartitions.at(k);
            e->bByPercent = 0;
            e->nNewSize = std::int16_t(mb);
        };
        set(0, fat32MB);
        set(2, fat16MB);
        return ref;
    }

    static RestoreResult restore(const std::string& image, const std::string& disk,
                                 const CImageRef* ref = nullptr) {
        RestoreOptions o;
        o.plan = ref;
        o.threads = 2;
        return restoreImageFile(image, disk, o, nullptr, nullptr);
    }

    static test::TempDir* s_dir;
    static std::string s_missing;
};

test::TempDir* DiskTools::s_dir = nullptr;
std::string DiskTools::s_missing;

TEST_F(DiskTools, ImageShowsTheRealPartitionsAndLimits) {
    CImageRef ref(path("disk-image.img"));
    ASSERT_TRUE(LoadFromImage(ref, false));
    ASSERT_EQ(ref.lstPartitions.size(), 3u);
    const CPartitionEntry& fat32 = *ref.lstPartitions.at(0);
    const CPartitionEntry& ntfs = *ref.lstPartitions.at(1);
    const CPartitionEntry& fat16 = *ref.lstPartitions.at(2);
    EXPECT_EQ(fat32.szType.view(), "FAT32 ");
    EXPECT_EQ(fat32.nOrigSize, 600);
    // What the restore can rebuild the file system in, rounded up to whole MB:
    // below the general FAT32 rule's 512 MB, which this image's own facts replace.
    EXPECT_GT(fat32.nMinSize, 100);
    EXPECT_LT(fat32.nMinSize, 512);
    EXPECT_EQ(ntfs.szType.view(), "NTFS  ");
    // ntfsresize can shrink it to about what it uses: 3 MB of files.
    EXPECT_EQ(ntfs.nOrigSize, 40);
    EXPECT_LT(ntfs.nMinSize, 40);
    EXPECT_EQ(ntfs.bByPercent, 0); // kept at its size unless planned otherwise
    EXPECT_EQ(fat16.szType.view(), "FAT16 ext");
    EXPECT_EQ(fat16.nOrigSize, 64);
    // 4085 clusters of 2 KiB and the file system's own structures.
    EXPECT_GE(fat16.nMinSize, 7);
    EXPECT_LE(fat16.nMinSize, 10);
    EXPECT_EQ(ref.nOrigDriveSize, 1100);
    // Only the used clusters are in the image.
    EXPECT_LT(fs::file_size(path("disk-image.img")), 12u << 20);
}

TEST_F(DiskTools, RestoreWithoutPlanGivesTheSameDisk) {
    const std::string t = target("same.img", 1200);
    const RestoreResult r = restore(path("disk-image.img"), t);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(sh("cmp -s -n 1153433600 " + path("disk.img") + " " + t), 0);
    checkDisk(t);
}

TEST_F(DiskTools, RestoreOntoALargerTargetGrowsThePlannedPartitions) {
    const std::string t = target("large.img", 1500);
    const CImageRef ref = plan(800, 100);
    const RestoreResult r = restore(path("disk-image.img"), t, &ref);
    ASSERT_TRUE(r.ok) << r.error;
    auto parts = table(t);
    EXPECT_EQ(parts[1].size, 800u * 2048);
    EXPECT_EQ(parts[2].size, 40u * 2048);
    EXPECT_EQ(parts[5].size, 100u * 2048);
    EXPECT_EQ(parts[1].type, "c");
    EXPECT_EQ(parts[5].type, "6");
    checkDisk(t);
    // The FAT32 stayed FAT32 and fills its partition.
    const std::string info = shOut("minfo -i " + path("check1.img") + " ::");
    EXPECT_NE(info.find("big size: 1638400 sectors"), std::string::npos) << info;
    EXPECT_NE(info.find("FAT32"), std::string::npos) << info;
}

TEST_F(DiskTools, RestoreOntoASmallerTargetShrinksThePlannedPartitions) {
    const std::string t = target("small.img", 600);
    const CImageRef ref = plan(520, 20);
    const RestoreResult r = restore(path("disk-image.img"), t, &ref);
    ASSERT_TRUE(r.ok) << r.error;
    auto parts = table(t);
    EXPECT_EQ(parts[1].size, 520u * 2048);
    EXPECT_EQ(parts[5].size, 20u * 2048);
    checkDisk(t);
}

TEST_F(DiskTools, SharesOfTheTargetFollowTheImagesOwnPlan) {
    // The planner's default: FAT32 55 % and FAT16 6 % of the target, NTFS fixed.
    CImageRef ref(path("disk-image.img"));
    ASSERT_TRUE(LoadFromImage(ref, false));
    ASSERT_EQ(ref.lstPartitions.at(0)->nPercent, 55);
    ASSERT_EQ(ref.lstPartitions.at(2)->nPercent, 6);
    const std::string t = target("shares.img", 1500);
    const RestoreResult r = restore(path("disk-image.img"), t, &ref);
    ASSERT_TRUE(r.ok) << r.error;
    auto parts = table(t);
    EXPECT_EQ(parts[1].size, 825u * 2048);
    EXPECT_EQ(parts[2].size, 40u * 2048);
    EXPECT_EQ(parts[5].size, 90u * 2048);
    checkDisk(t);
    // The restore says what each partition got and why.
    for (const char* said : {"partition 1 (FAT32): 825 MB (55% of the target)",
                             "partition 2 (NTFS): 40 MB (the plan's fixed size)",
                             "partition 3 (FAT16): 90 MB (6% of the target)"})
        EXPECT_NE(std::find(r.notices.begin(), r.notices.end(), said), r.notices.end())
            << said << " in " << ::testing::PrintToString(r.notices);
}

TEST_F(DiskTools, PlansTheImageCannotMeetAreRefusedBeforeWriting) {
    struct Case {
        int targetMB, fat32MB, fat16MB;
        const char* says;
    } cases[] = {
        {250, 520, 20, "needs a disk of at least"},
        {600, 580, 60, "the plan needs"},
        {600, 520, 5, "its files need at least"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const std::string t = target("refused.img", c.targetMB);
        ASSERT_EQ(sh("printf KEEP | dd of=" + t + " conv=notrunc status=none"), 0);
        const CImageRef ref = plan(c.fat32MB, c.fat16MB);
        const RestoreResult r = restore(path("disk-image.img"), t, &ref);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.targetTouched);
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
        EXPECT_EQ(shOut("head -c 4 " + t), "KEEP");
    }
}

TEST_F(DiskTools, TheMinimumShownIsOneTheRestoreMeets) {
    CImageRef ref(path("disk-image.img"));
    ASSERT_TRUE(LoadFromImage(ref, false));
    const int fat32Min = ref.lstPartitions.at(0)->nMinSize;
    const int fat16Min = ref.lstPartitions.at(2)->nMinSize;
    const std::string t = target("minimum.img", 600);
    CImageRef at = plan(fat32Min, fat16Min);
    RestoreResult r = restore(path("disk-image.img"), t, &at);
    ASSERT_TRUE(r.ok) << r.error;
    checkDisk(t);
    // One MB less is refused, before writing.
    for (const auto& [a, b] : {std::pair{fat32Min - 1, fat16Min}, {fat32Min, fat16Min - 1}}) {
        SCOPED_TRACE("FAT32 " + std::to_string(a) + " MB, FAT16 " + std::to_string(b) + " MB");
        const CImageRef below = plan(a, b);
        r = restore(path("disk-image.img"), target("minimum.img", 600), &below);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.targetTouched);
        EXPECT_NE(r.error.find("its files need at least"), std::string::npos) << r.error;
    }
}

TEST_F(DiskTools, APlanMadeForAnotherImageIsRefused) {
    // The same layout, but the first partition had another size.
    CImageRef ref = plan(700, 50);
    ref.lstPartitions.at(0)->nOrigSize = 500;
    const std::string t = target("other.img", 1500);
    const RestoreResult r = restore(path("disk-image.img"), t, &ref);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.targetTouched);
    EXPECT_NE(r.error.find("made for another image"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("this image's is 600 MB"), std::string::npos) << r.error;
}

TEST_F(DiskTools, DamagedImageFailsAndInvalidatesTheTable) {
    const std::string image = path("disk-image.img");
    const std::string bad = path("bad.img");
    const auto size = fs::file_size(image);
    // Every bit of the byte at `at` inverted, so the copy always differs.
    const auto flipped = [&](std::uintmax_t at) {
        const std::string offset = std::to_string(at);
        return "cp " + image + " " + bad + " && b=$(od -An -tu1 -j " + offset + " -N1 " + bad +
               ") && printf \"\\\\$(printf %03o $((b ^ 255)))\" | dd of=" + bad +
               " bs=1 seek=" + offset + " conv=notrunc status=none";
    };
    struct Case {
        const char* what;
        std::string make;
    } cases[] = {
        {"flipped byte in a chunk", flipped(size / 2)},
        {"cut short", "head -c " + std::to_string(size - 5000) + " " + image + " > " + bad},
        {"flipped digest", flipped(size - 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sh(c.make), 0);
        const std::string t = target("damaged.img", 1200);
        const RestoreResult r = restore(bad, t);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.targetTouched);
        EXPECT_NE(r.error.find("invalidated"), std::string::npos) << r.error;
        EXPECT_NE(sh("sfdisk -d " + t + " >/dev/null 2>&1"), 0) << "a table is left";
    }
}

TEST_F(DiskTools, Fat12AndRawPartitions) {
    // A FAT12 primary and a partition of another type, captured whole but for
    // its zero pieces; where it held zeros the target must read zeros.
    const std::string d = target("fat12.img", 64);
    const std::string dir = s_dir->path().string();
    ASSERT_EQ(sh("printf 'label: dos\\nstart=2048, size=8MiB, type=1\\nsize=16MiB, type=83\\n' | "
                 "sfdisk -q " +
                 d + " >/dev/null && mkfs.fat -F 12 --offset=2048 -h 2048 " + d +
                 " 8192 >/dev/null 2>&1 && mcopy -i " + d + "@@1048576 " + dir +
                 "/t1.txt ::/ && "
                 "head -c 1000000 " +
                 dir + "/r1.bin | dd of=" + d + " bs=512 seek=18532 conv=notrunc status=none"),
              0);
    const std::string image = path("fat12-image.img");
    struct Notices : Progress {
        std::vector<std::string> seen;
        void start(std::string_view, std::uint64_t) override {}
        void update(std::uint64_t) override {}
        void finish(bool) override {}
        void notice(std::string_view text) override { seen.emplace_back(text); }
    } notices;
    const CaptureResult c = captureDiskToFile(d, image, {}, &notices, nullptr);
    ASSERT_TRUE(c.ok) << c.error;
    // The partition stored whole says so.
    ASSERT_EQ(notices.seen.size(), 1u);
    EXPECT_NE(notices.seen[0].find("type 0x83): no file system found; captured whole"),
              std::string::npos)
        << notices.seen[0];
    EXPECT_LT(c.storedBytes, 2600000u); // the text file, the random megabyte, the FAT
    const std::string same = path("fat12-same.img");
    ASSERT_EQ(sh("yes X | head -c 67108864 > " + same), 0);
    RestoreResult r = restore(image, same);
    ASSERT_TRUE(r.ok) << r.error;
    // The other partition is the same, zeros and all, over the old contents.
    EXPECT_EQ(sh("cmp -s " + extract(d, table(d)[2], "raw-a.img") + " " +
                 extract(same, table(same)[2], "raw-same.img")),
              0);
    const std::string s1 = extract(same, table(same)[1], "fat12-s1.img");
    EXPECT_EQ(sh("fsck.fat -n " + s1 + " >/dev/null"), 0) << shOut("fsck.fat -n " + s1);

    CImageRef ref(image);
    ASSERT_TRUE(LoadFromImage(ref, false));
    ASSERT_EQ(ref.lstPartitions.size(), 1u); // the other type is not sized by a plan
    ref.lstPartitions.at(0)->bByPercent = 0;
    ref.lstPartitions.at(0)->nNewSize = 12;
    const std::string grown = target("fat12-grown.img", 100);
    r = restore(image, grown, &ref);
    ASSERT_TRUE(r.ok) << r.error;
    auto parts = table(grown);
    EXPECT_EQ(parts[1].size, 12u * 2048);
    const std::string p1 = extract(grown, parts[1], "fat12-p1.img");
    EXPECT_EQ(sh("fsck.fat -n " + p1 + " >/dev/null"), 0) << shOut("fsck.fat -n " + p1);
    EXPECT_EQ(sh("mtype -i " + p1 + " ::/t1.txt | cmp -s - " + dir + "/t1.txt"), 0);
    EXPECT_EQ(sh("cmp -s " + path("raw-a.img") + " " + extract(grown, parts[2], "raw-b.img")), 0);
}

TEST_F(DiskTools, CaptureAndRestoreThroughAPipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    CaptureResult captured;
    std::thread writer([&] {
        FdSink sink(fds[1]);
        captured = captureDisk(path("disk.img"), sink, {"piped", 2}, nullptr, nullptr);
        ::close(fds[1]);
    });
    const std::string t = target("piped.img", 1200);
    FdSource source(fds[0]);
    RestoreOptions o;
    o.threads = 2;
    const RestoreResult r = restoreImage(source, t, o, nullptr, nullptr);
    writer.join();
    ::close(fds[0]);
    ASSERT_TRUE(captured.ok) << captured.error;
    ASSERT_TRUE(r.ok) << r.error;
    checkDisk(t);
}

TEST_F(DiskTools, CancelledCaptureLeavesNoOutput) {
    std::atomic<bool> cancel{true};
    const std::string out = path("cancelled.img");
    const CaptureResult r = captureDiskToFile(path("disk.img"), out, {}, nullptr, &cancel);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(fs::exists(out));
    for (const auto& e : fs::directory_iterator(s_dir->path()))
        EXPECT_EQ(e.path().filename().string().find(".cancelled.img"), std::string::npos);
}

} // namespace
} // namespace obrix::disk
