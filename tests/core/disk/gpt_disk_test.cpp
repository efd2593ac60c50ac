// GPT disks made with Debian's tools (sgdisk, mkfs.fat, mkntfs, mkfs.ext4 and
// debugfs, mkswap), captured and restored, and checked with sgdisk -v,
// fsck.fat, ntfsfix, e2fsck and every file read back. The disks are sparse
// files of 300 MiB holding a few MiB.

#include "disk/ImageCapture.h"
#include "disk/ImageRestore.h"

#include "DiskToolsShell.h"
#include "image/ContentType.h"
#include "image/ImageInfo.h"
#include "image/ImagePlanning.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sstream>
#include <unistd.h>

namespace obrix::disk {
namespace {

namespace fs = std::filesystem;
using test_shell::sh;
using test_shell::shOut;

bool haveGptTools() {
    return sh("command -v sgdisk sfdisk mkfs.fat mcopy mtype mkfs.ntfs ntfscp ntfscat ntfsfix "
              "fsck.fat mkfs.ext4 debugfs e2fsck mkswap blkid >/dev/null") == 0;
}

// The files every disk gets.
const char* kMakeFiles = R"(set -e
head -c 3000000 /dev/urandom > r1.bin; seq 1 200000 > t1.txt; head -c 70000 /dev/urandom > r2.bin
)";

// A Windows 11 layout: EFI system partition (FAT32), Microsoft reserved,
// the Windows NTFS with files, a recovery NTFS to the disk's end.
const char* kMakeWindows = R"(set -e
D=win.img
truncate -s 298M $D
sgdisk -n 1:2048:+100M -t 1:EF00 -c 1:"EFI system partition" \
  -n 2:0:+16M -t 2:0C01 -c 2:"Microsoft reserved partition" \
  -n 3:0:+140M -t 3:0700 -c 3:"Basic data partition" \
  -n 4:0:0 -t 4:2700 -A 4:set:0 -A 4:set:63 $D >/dev/null 2>&1
mkfs.fat -F 32 -s 1 --offset=2048 -h 2048 $D 102400 >/dev/null 2>&1
mmd -i $D@@1048576 ::/EFI
mcopy -i $D@@1048576 r2.bin ::/EFI/
mcopy -i $D@@1048576 t1.txt ::/
ntfs() { # start blocks name
  truncate -s $(($2 * 512)) n.img
  mkfs.ntfs -q -F -Q -s 512 -p $1 -H 255 -S 63 -L $3 n.img >/dev/null 2>&1
  ntfscp n.img r1.bin r1.bin >/dev/null; ntfscp n.img t1.txt t1.txt >/dev/null
  dd if=n.img of=$D bs=512 seek=$1 conv=notrunc,sparse status=none; rm n.img
}
ntfs 239616 286720 Windows
ntfs 526336 $((610270 - 526336 + 1)) Recovery
)";

// A Linux layout: EFI system partition, ext4 root with a directory tree and
// a large file, swap to the disk's end.
const char* kMakeLinux = R"(set -e
D=lin.img
truncate -s 300M $D
sgdisk -n 1:2048:+100M -t 1:EF00 -c 1:"EFI System" -n 2:0:+160M -t 2:8300 -c 2:root \
  -n 3:0:0 -t 3:8200 -c 3:swap $D >/dev/null 2>&1
mkfs.fat -F 32 -s 1 --offset=2048 -h 2048 $D 102400 >/dev/null 2>&1
mcopy -i $D@@1048576 t1.txt ::/
truncate -s 160M e.img
mkfs.ext4 -q -F -L root -b 4096 e.img
debugfs -w e.img >/dev/null 2>&1 <<EOF
write r1.bin big.bin
mkdir etc
mkdir etc/deep
write t1.txt etc/t1.txt
write r2.bin etc/deep/r2.bin
EOF
dd if=e.img of=$D bs=512 seek=206848 conv=notrunc,sparse status=none; rm e.img
truncate -s $(((614366 - 534528 + 1) * 512)) s.img
mkswap -L swaplabel -U 5a1e1d2c-0b3a-4c5d-8e9f-0123456789ab s.img >/dev/null 2>&1
dd if=s.img of=$D bs=512 seek=534528 conv=notrunc,sparse status=none; rm s.img
)";

// One partition line of an sfdisk dump. Start and size count 512-byte blocks; the texts stay as
// sfdisk prints them, without quotes, and are empty when the line has no such field, as for a
// partition without a name or attributes.
struct GptPart {
    std::uint64_t start = 0, size = 0;
    std::string type, uuid, name, attrs;
};

// The source disks and their images are made once and shared by all tests here, so a test must not
// change them: it writes to targets or copies of its own. The extracted check files reuse fixed
// names and are overwritten by the next check.
class GptDisks : public ::testing::Test {
protected:
    // Without the tools s_dir stays null, which is what SetUp looks at to skip the tests.
    // Otherwise the directory must exist before path() is called, since path() dereferences it.
    static void SetUpTestSuite() {
        if (!haveGptTools())
            return;
        s_dir = new test::TempDir;
        // kMakeFiles has to run first, because the two disk scripts copy r1.bin, t1.txt and r2.bin
        // from the working directory. Each script is passed to bash inside single quotes, so a
        // script must not contain a single quote itself.
        for (const char* script : {kMakeFiles, kMakeWindows, kMakeLinux})
            ASSERT_EQ(sh("cd " + s_dir->path().string() + " && bash -c '" + script + "'"), 0)
                << script;
        // The capture names follow one pattern, win.img to win-image.img and lin.img to
        // lin-image.img, and the tests build both names from the short one.
        for (const char* name : {"win", "lin"}) {
            const std::string n = name;
            const CaptureResult r = captureDiskToFile(path(n + ".img"), path(n + "-image.img"),
                                                      {n, 2}, nullptr, nullptr);
            ASSERT_TRUE(r.ok) << r.error;
        }
    }
    static void TearDownTestSuite() {
        // Deleting a null pointer does nothing, so this also holds when the suite was skipped for
        // lack of tools.
        delete s_dir;
        s_dir = nullptr;
    }
    // A skip in SetUp keeps the test body from running, so no test reaches path() with a null
    // s_dir.
    void SetUp() override {
        if (!s_dir)
            GTEST_SKIP() << "disk tools not installed (gdisk, dosfstools, mtools, ntfs-3g, "
                            "e2fsprogs)";
    }

    static std::string path(const std::string& name) { return (s_dir->path() / name).string(); }

    // Makes an empty sparse target of mb MiB and returns its full path.
    static std::string target(const std::string& name, int mb) {
        // truncate keeps the bytes of a file that already exists, so the old file goes first.
        // Otherwise a target name used again in a loop would still hold the previous restore, and
        // a check could pass on stale data.
        fs::remove(path(name));
        EXPECT_EQ(sh("truncate -s " + std::to_string(mb) + "M " + path(name)), 0);
        return path(name);
    }

    // The partitions sfdisk reads from a GPT disk, by number.
    static std::map<int, GptPart> table(const std::string& disk) {
        std::map<int, GptPart> parts;
        std::istringstream in(shOut("sfdisk -d " + disk + " 2>/dev/null"));
        std::string line;
        // Returns the value after key= in a dump line, or an empty string if the key is absent.
        // sfdisk pads numbers with spaces after the equals sign, so these are skipped first. A
        // quoted value runs to its closing quote, which keeps the spaces in a name such as EFI
        // system partition; a plain one ends at a comma or space.
        auto field = [](const std::string& l, const std::string& key) {
            const auto at = l.find(key + "=");
            if (at == std::string::npos)
                return std::string();
            std::size_t from = l.find_first_not_of(' ', at + key.size() + 1), to;
            if (l[from] == '"')
                to = l.find('"', ++from);
            else
                to = l.find_first_of(", ", from);
            // The last value on a line has no delimiter behind it; npos then takes the rest of the
            // line.
            return l.substr(from, to == std::string::npos ? std::string::npos : to - from);
        };
        while (std::getline(in, line)) {
            const auto colon = line.find(" : ");
            // Partition lines begin with the disk's own path; header lines such as label: gpt have
            // no space before the colon and are passed over.
            if (colon == std::string::npos || line.rfind(disk, 0) != 0)
                continue;
            GptPart p;
            // The number stands between the path and the colon: for a line beginning with the path
            // of win.img, then 3 and the colon, this gives 3. It relies on a disk name that does
            // not end in a digit, as sfdisk would then put a p before the number.
            const int n = std::stoi(line.substr(disk.size(), colon - disk.size()));
            // stoull throws on an empty string, so a partition line without a start or size fails
            // the test instead of passing as zero.
            p.start = std::stoull(field(line, "start"));
            p.size = std::stoull(field(line, "size"));
            p.type = field(line, "type");
            p.uuid = field(line, "uuid");
            p.name = field(line, "name");
            p.attrs = field(line, "attrs");
            parts[n] = p;
        }
        return parts;
    }

    // Returns the whole label-id line, newline included, which is enough for comparing two disks.
    // The check for an empty result matters because two failed dumps would otherwise compare as
    // equal.
    static std::string diskGuid(const std::string& disk) {
        const std::string out = shOut("sfdisk -d " + disk + " 2>/dev/null | grep label-id");
        EXPECT_FALSE(out.empty());
        return out;
    }

    // Copies one partition into a file of its own for the tools that take a whole file. dd reads
    // in 1 MiB blocks, but the two iflag settings make skip and count bytes, so a partition that
    // is no whole number of MiB, such as the Windows disk's recovery partition of 83935 blocks, is
    // still cut exactly.
    static std::string extract(const std::string& disk, const GptPart& p, const std::string& name) {
        const std::string out = path(name);
        EXPECT_EQ(sh("rm -f " + out + " && dd if=" + disk + " of=" + out +
                     " bs=1M iflag=skip_bytes,count_bytes skip=" + std::to_string(p.start * 512) +
                     " count=" + std::to_string(p.size * 512) + " conv=sparse status=none"),
                  0);
        return out;
    }

    // sgdisk -v clean, the same GUIDs, names, attributes and types as the
    // source, and every file system checked and read back.
    static void checkDisk(const std::string& source, const std::string& disk) {
        // The text is searched, not the exit status, so the full report can be shown when the
        // check fails.
        const std::string verify = shOut("sgdisk -v " + disk + " 2>&1");
        EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
        EXPECT_EQ(diskGuid(disk), diskGuid(source));
        // Starts and sizes are left out of this comparison, since a planned restore changes them.
        // Callers that expect them unchanged compare them on their own.
        const auto want = table(source);
        const auto got = table(disk);
        // This must be an ASSERT: the code below looks partitions up with at(), which throws for a
        // missing number.
        ASSERT_EQ(got.size(), want.size()) << shOut("sfdisk -d " + disk);
        for (const auto& [n, p] : want) {
            const GptPart& q = got.at(n);
            EXPECT_EQ(q.type, p.type) << n;
            EXPECT_EQ(q.uuid, p.uuid) << n;
            EXPECT_EQ(q.name, p.name) << n;
            EXPECT_EQ(q.attrs, p.attrs) << n;
        }
        const std::string d = s_dir->path().string();
        // Partition 1 is the EFI system partition in both layouts and holds t1.txt in both, so
        // this part needs no distinction.
        const std::string esp = extract(disk, got.at(1), "c-esp.img");
        EXPECT_EQ(sh("fsck.fat -n " + esp + " >/dev/null"), 0) << shOut("fsck.fat -n " + esp);
        EXPECT_EQ(sh("mtype -i " + esp + " ::/t1.txt | cmp -s - " + d + "/t1.txt"), 0);
        // The layouts are told apart by their number of partitions: four on the Windows disk,
        // three on the Linux disk. A sample disk with another count would need its own branch.
        if (want.size() == 4) {
            EXPECT_EQ(sh("mtype -i " + esp + " ::/EFI/r2.bin | cmp -s - " + d + "/r2.bin"), 0);
            for (int n : {3, 4}) {
                const std::string v = extract(disk, got.at(n), "c-ntfs.img");
                EXPECT_EQ(sh("ntfsfix -n " + v + " >/dev/null"), 0) << shOut("ntfsfix -n " + v);
                for (const char* f : {"r1.bin", "t1.txt"})
                    EXPECT_EQ(sh("ntfscat " + v + " " + f + " | cmp -s - " + d + "/" + f), 0)
                        << "NTFS " << n << " " << f;
                // Bytes 28 to 31 of an NTFS boot sector hold the number of blocks ahead of the
                // partition. A restore that moves the volume must rewrite them, so they are
                // compared with the start on the target, not with the source's value.
                EXPECT_EQ(std::stoull(shOut("od -An -tu4 -j28 -N4 " + v)), got.at(n).start)
                    << "NTFS " << n;
            }
        } else {
            // The -n option makes e2fsck open the file system read-only and answer no to every
            // question, so the check cannot repair what it is meant to find.
            const std::string e = extract(disk, got.at(2), "c-ext.img");
            EXPECT_EQ(sh("e2fsck -fn " + e + " >/dev/null 2>&1"), 0) << shOut("e2fsck -fn " + e);
            // Maps a path inside the ext4 to the file it was written from. The names differ, and
            // the paths reach two directories deep, so the directory tree is tested along with the
            // contents.
            for (const auto& [in, file] :
                 std::map<std::string, std::string>{{"big.bin", "r1.bin"},
                                                    {"etc/t1.txt", "t1.txt"},
                                                    {"etc/deep/r2.bin", "r2.bin"}})
                EXPECT_EQ(sh("debugfs -R 'cat /" + in + "' " + e + " 2>/dev/null | cmp -s - " + d +
                             "/" + file),
                          0)
                    << "ext4 " << in;
            // The label and UUID must survive even where a plan gives the swap partition a new
            // size and its header is made afresh, because systems commonly find their swap by
            // them.
            const std::string s = extract(disk, got.at(3), "c-swap.img");
            const std::string id = shOut("blkid -p -o export " + s);
            EXPECT_NE(id.find("TYPE=swap"), std::string::npos) << id;
            EXPECT_NE(id.find("LABEL=swaplabel"), std::string::npos) << id;
            EXPECT_NE(id.find("UUID=5a1e1d2c-0b3a-4c5d-8e9f-0123456789ab"), std::string::npos)
                << id;
        }
    }

    // Restores with two threads. Without a ref the plan pointer stays null, which is the unplanned
    // restore.
    static RestoreResult restore(const std::string& image, const std::string& disk,
                                 const CImageRef* ref = nullptr) {
        RestoreOptions o;
        o.plan = ref;
        o.threads = 2;
        return restoreImageFile(image, disk, o, nullptr, nullptr);
    }

    // The image's own plan with the EFI system partition at a fixed size.
    static CImageRef planWithEsp(const std::string& image, int espMB) {
        CImageRef ref(path(image));
        EXPECT_TRUE(LoadFromImage(ref, false));
        // Entry 0 is partition 1. Clearing bByPercent makes nNewSize, in MB, count instead of the
        // share; the other entries keep what the image's own plan says.
        CPartitionEntry* e = ref.lstPartitions.at(0);
        e->bByPercent = 0;
        e->nNewSize = std::int16_t(espMB);
        return ref;
    }

    static test::TempDir* s_dir;
};

test::TempDir* GptDisks::s_dir = nullptr;

// Looks at each image in two ways: as the partition list the planner works with, and as the tree
// of segments that ReadImageFile builds. Both must agree on the number of partitions and their
// order.
TEST_F(GptDisks, ImageListsThePartitionsByTheirGptTypes) {
    // The contents run parallel to the parts: entry k of both describes the same partition. One
    // gives the partition's type from the table, the other what was found inside it, which is why
    // Basic data and Win recovery both hold an NTFS.
    struct Case {
        const char* image;
        std::vector<std::pair<std::string, int>> parts; // type name, system ID
        std::vector<int> contents;
    } cases[] = {
        {"win-image.img",
         {{"EFI system", 0xEF},
          {"MS reserved", 0x0C},
          {"Basic data", 0x07},
          {"Win recovery", 0x27}},
         {kTypeFat32, kTypeWhole, kTypeNtfs, kTypeNtfs}},
        {"lin-image.img",
         {{"EFI system", 0xEF}, {"Linux fs", 0x83}, {"Linux swap", 0x82}},
         {kTypeFat32, kTypeExtFs, kTypeSwap}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        CImageRef ref(path(c.image));
        ASSERT_TRUE(LoadFromImage(ref, false));
        // Guards the loop below, which uses at(k) for each expected part.
        ASSERT_EQ(ref.lstPartitions.size(), c.parts.size());
        for (std::size_t k = 0; k < c.parts.size(); ++k) {
            SCOPED_TRACE(c.parts[k].first);
            EXPECT_EQ(ref.lstPartitions.at(k)->szType.view(), c.parts[k].first);
            EXPECT_EQ(ref.lstPartitions.at(k)->bSystemID, c.parts[k].second);
        }
        // The EFI system partition is sized like any FAT32, the ext4 down to
        // what resize2fs can shrink it to; Microsoft reserved keeps its size.
        EXPECT_EQ(ref.lstPartitions.at(0)->bResizeable, 1);
        EXPECT_EQ(ref.lstPartitions.at(0)->nOrigSize, 100);
        const CPartitionEntry& second = *ref.lstPartitions.at(1);
        // The second partition is the ext4 on the Linux disk and Microsoft reserved on the Windows
        // disk, so the expected limits depend on what it contains.
        if (c.contents[1] == kTypeExtFs) {
            EXPECT_EQ(second.bResizeable, 1);
            EXPECT_GT(second.nMinSize, 3);  // the files: 3 MB and the file system's own
            EXPECT_LT(second.nMinSize, 60); // far below its 160 MB
        } else {
            EXPECT_EQ(second.bResizeable, 0);
            EXPECT_EQ(second.nMinSize, second.nOrigSize);
        }

        ImageInfo info;
        DescriptionBlock description{};
        CreationTime created{};
        ASSERT_EQ(ReadImageFile(path(c.image), info, description, created), int(c.parts.size()));
        // The partitions sit between two table areas in the segment tree. The first child covers
        // the 2048 blocks ahead of the first partition; the last is the backup table, 32 blocks of
        // entries (128 entries of 128 bytes) and one block for its header.
        const Segment& root = *info.pDiskSegment;
        EXPECT_EQ(root.bSystemID, 0xEE);
        EXPECT_EQ(root.children[0]->contentType, kTypeGptHeader);
        EXPECT_EQ(root.children[0]->lSizeInBlocks, 2048);
        EXPECT_EQ(root.children[root.children.count() - 1]->contentType, kTypeGptBackup);
        EXPECT_EQ(root.children[root.children.count() - 1]->lSizeInBlocks, 33);
        std::vector<int> contents;
        // Children that are no listed partitions, such as the two table areas, are filtered out so
        // that the rest can be compared with the expected contents in order.
        for (int k = 0; k < root.children.count(); ++k)
            if (IsListedType(root.children[k]->contentType))
                contents.push_back(root.children[k]->contentType);
        EXPECT_EQ(contents, c.contents);
    }
    // The ext4's used blocks and the swap header only.
    EXPECT_LT(fs::file_size(path("lin-image.img")), 8u << 20);
    // Only what the file systems use is in the images.
    EXPECT_LT(fs::file_size(path("win-image.img")), 12u << 20);
}

TEST_F(GptDisks, RestoreWithoutPlanGivesTheSameDisk) {
    for (const char* name : {"win", "lin"}) {
        SCOPED_TRACE(name);
        const std::string n = name;
        const std::string source = path(n + ".img");
        // Onto a disk of the same size, and onto a larger one whose backup
        // table moves to its own end.
        for (int mb : {int(fs::file_size(source) >> 20), 400}) {
            SCOPED_TRACE("onto " + std::to_string(mb) + " MiB");
            const std::string t = target(n + "-same.img", mb);
            // Fills the first 2000000 bytes with old data. That covers the 1 MiB ahead of
            // partition 1 and the first 951424 bytes of the partition itself, so a restore that
            // left blocks unwritten where the source has zeros would show in the comparison below.
            ASSERT_EQ(sh("yes X | head -c 2000000 | dd of=" + t + " conv=notrunc status=none"), 0);
            const RestoreResult r = restore(path(n + "-image.img"), t);
            ASSERT_TRUE(r.ok) << r.error;
            checkDisk(source, t);
            const auto want = table(source), got = table(t);
            for (const auto& [k, p] : want) {
                SCOPED_TRACE("partition " + std::to_string(k));
                EXPECT_EQ(got.at(k).start, p.start);
                EXPECT_EQ(got.at(k).size, p.size);
                // A comparison of the whole partition, free space included, which is stricter than
                // the file checks in checkDisk.
                EXPECT_EQ(sh("cmp -s " + extract(source, p, "a.img") + " " +
                             extract(t, got.at(k), "b.img")),
                          0);
            }
        }
    }
}

TEST_F(GptDisks, PlannedRestoreOntoLargerAndSmallerTargets) {
    // Windows (partition 3) by a share of the target or at its size; the
    // recovery partition at its size.
    struct Case {
        const char* name;
        int targetMB, espMB, windowsPercent;
    } cases[] = {{"win", 400, 180, 40},
                 {"win", 280, 60, 0},
                 {"win", 280, 60, 30},
                 {"lin", 500, 150, 0},
                 {"lin", 280, 70, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " onto " + std::to_string(c.targetMB) + " MiB");
        const std::string n = c.name;
        const std::string t = target(n + "-planned.img", c.targetMB);
        CImageRef ref = planWithEsp(n + "-image.img", c.espMB);
        // Entry 2 is partition 3, the Windows volume. A percentage of 0 in the case leaves the
        // entry as the image's plan has it.
        if (c.windowsPercent) {
            ref.lstPartitions.at(2)->bByPercent = 1;
            ref.lstPartitions.at(2)->nPercent = std::uint16_t(c.windowsPercent);
        }
        const RestoreResult r = restore(path(n + "-image.img"), t, &ref);
        ASSERT_TRUE(r.ok) << r.error;
        const auto got = table(t);
        // Plans count in MB of 2048 blocks, so 180 MB must come out as 368640 blocks.
        EXPECT_EQ(got.at(1).size, std::uint64_t(c.espMB) * 2048);
        // The others take their share of the target where they can be resized
        // (ext4 by resize2fs, swap made afresh), keep their sizes otherwise,
        // and follow in order, aligned to 1 MiB.
        const auto want = table(path(n + ".img"));
        // Partition 1 was checked above. Partition numbers start at 1 and plan entries at 0, hence
        // k - 1 below; starting at 2 also means there is a partition before each one looked at.
        for (std::size_t k = 2; k <= want.size(); ++k) {
            SCOPED_TRACE("partition " + std::to_string(k));
            const CPartitionEntry& e = *ref.lstPartitions.at(k - 1);
            // Multiplying before dividing rounds the share down to a whole MB. For 40 % of a 400
            // MB target this gives 160 MB, or 327680 blocks; for 30 % of 280 MB it gives 84 MB.
            const std::uint64_t share = std::uint64_t(c.targetMB) * e.nPercent / 100 * 2048;
            EXPECT_EQ(got.at(int(k)).size, e.bByPercent ? share : want.at(int(k)).size);
            if (n == "lin" && k == 2) {
                const std::string e = extract(t, got.at(2), "c-ext.img");
                // The ext4 was made with 4096-byte blocks, each 8 disk blocks long, so a share
                // divided by 8 is the count that fills the new partition. A smaller count would
                // mean the partition grew without its file system.
                EXPECT_EQ(shOut("dumpe2fs -h " + e +
                                " 2>/dev/null | sed -n "
                                "'s/^Block count: *//p'"),
                          std::to_string(share / 8) + "\n");
            }
            if (n == "lin" && k == 3) { // a fresh header: the last page of the new size
                // A swap header starts after 1024 bytes left for a boot loader, with a 4-byte
                // version and then the number of the last page. Pages are 8 disk blocks and count
                // from 0, hence the minus one.
                EXPECT_EQ(std::stoull(shOut("od -An -tu4 -j1028 -N4 " +
                                            extract(t, got.at(3), "c-swap.img"))),
                          share / 8 - 1);
            }
            // 2048 blocks are 1 MiB.
            EXPECT_EQ(got.at(int(k)).start % 2048, 0u);
            // Windows' recovery partition stays at the end of the disk.
            if (n == "win" && k == 4) {
                // Alignment may leave up to 2048 blocks unused, and the backup table takes the
                // last 33. On a 400 MB target of 819200 blocks the partition must therefore end
                // beyond block 817118.
                EXPECT_GT(got.at(4).start + got.at(4).size,
                          std::uint64_t(c.targetMB) * 2048 - 2048 - 34);
            }
            // No partition may begin before the end of the one ahead of it; a gap is allowed.
            EXPECT_GE(got.at(int(k)).start, got.at(int(k) - 1).start + got.at(int(k) - 1).size);
        }
        checkDisk(path(n + ".img"), t);
    }
}

// The minimum the console shows is one the restore meets: Windows' NTFS
// (by ntfsresize) and the Linux ext4 (by resize2fs) planned at exactly the
// shown minimum restore and check clean; the NTFS minimum is at least what
// ntfsresize itself advises.
TEST_F(GptDisks, ShownMinimumsAreOnesTheRestoreMeets) {
    struct Case {
        const char* name;
        std::size_t entry; // the partition entry planned at its minimum
    } cases[] = {{"win", 2}, {"lin", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string n = c.name;
        // The EFI system partition is cut to 60 MB as well, because the 280 MB target is smaller
        // than both source disks.
        CImageRef ref = planWithEsp(n + "-image.img", 60);
        CPartitionEntry& e = *ref.lstPartitions.at(c.entry);
        // Makes sure the case really shrinks something; with the minimum equal to the original
        // size the restore below would prove nothing.
        ASSERT_LT(e.nMinSize, e.nOrigSize);
        e.bByPercent = 0;
        // With bByPercent cleared, the size in MB applies exactly, so no rounding of a share can
        // lift it above the minimum.
        e.nNewSize = e.nMinSize;
        const std::string t = target(n + "-minimum.img", 280);
        const RestoreResult r = restore(path(n + "-image.img"), t, &ref);
        ASSERT_TRUE(r.ok) << r.error;
        const auto got = table(t);
        EXPECT_EQ(got.at(int(c.entry) + 1).size, std::uint64_t(e.nMinSize) * 2048);
        checkDisk(path(n + ".img"), t);
        if (n == "win") {
            // ntfsresize is asked about the source volume, not the restored one, since its advice
            // there is what the shown minimum has to cover.
            const std::string v = extract(path("win.img"), table(path("win.img")).at(3), "w.img");
            // sed keeps just the number of bytes from the line with the advice, so an empty result
            // means the tool gave none; the ASSERT then prints its full answer.
            const std::string info =
                shOut("ntfsresize --info --force --no-progress-bar " + v +
                      R"( 2>&1 | sed -n 's/.*resize at \([0-9]*\) bytes.*/\1/p')");
            ASSERT_FALSE(info.empty()) << shOut("ntfsresize --info --force " + v + " 2>&1");
            // The minimum is in whole MB, so it is shifted to bytes for the comparison; it may lie
            // above the advice but not below it.
            EXPECT_GE(std::uint64_t(e.nMinSize) << 20, std::stoull(info));
        }
    }
}

// A refusal has to come while the target is still as it was. The result must say so through
// targetTouched, and for the Windows cases the first bytes are read back as well.
TEST_F(GptDisks, TooSmallTargetIsRefusedBeforeWriting) {
    // Two zeros steer the loop: an espMB of 0 means a restore without a plan, and a targetMB of 0
    // picks the Linux case, which chooses its own target size.
    struct Case {
        int targetMB, espMB;
        const char* says;
    } cases[] = {
        {290, 0, "the image's partitions need"}, // unplanned
        {250, 60, "the plan needs"},             // planned
        {280, 1, "partition 1 (EFI system): planned 1 MB"},
        {0, 0, "partition 2 (Linux fs): planned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const std::string t = target("refused.img", c.targetMB);
        if (c.targetMB == 0) { // the ext4 planned below what its files need
            CImageRef ref(path("lin-image.img"));
            ASSERT_TRUE(LoadFromImage(ref, false));
            ref.lstPartitions.at(1)->bByPercent = 0;
            // One MB below the shown minimum is the largest whole size that must be refused.
            ref.lstPartitions.at(1)->nNewSize = std::int16_t(ref.lstPartitions.at(1)->nMinSize - 1);
            // At 400 MB the target is larger than the Linux disk's 300, so the refusal concerns
            // the size planned for the ext4 and not the room on the disk.
            const std::string lt = target("refused.img", 400);
            const RestoreResult r = restore(path("lin-image.img"), lt, &ref);
            EXPECT_FALSE(r.ok);
            EXPECT_FALSE(r.targetTouched);
            EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
            continue;
        }
        // A marker in the first four bytes, where a partition table would be written. notrunc
        // keeps dd from cutting the target down to those four bytes.
        ASSERT_EQ(sh("printf KEEP | dd of=" + t + " conv=notrunc status=none"), 0);
        // The plan is also built when espMB is 0, but the call below then passes a null pointer in
        // its place.
        const CImageRef ref = planWithEsp("win-image.img", c.espMB);
        const RestoreResult r = restore(path("win-image.img"), t, c.espMB ? &ref : nullptr);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.targetTouched);
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
        EXPECT_EQ(shOut("head -c 4 " + t), "KEEP");
    }
}

TEST_F(GptDisks, DamagedTablesAreRefusedSayingWhich) {
    const std::string src = path("lin.img");
    // The backup header lies in the disk's last block. For the 300 MiB disk of 614400 blocks this
    // is block 614399.
    const std::string last = std::to_string(fs::file_size(src) / 512 - 1);
    // One byte of the disk inverted.
    auto flip = [&](const std::string& disk, std::uint64_t at) {
        // The shell reads the byte with od, inverts it and writes it back as an octal escape: 5
        // becomes 250, written as 372. Inverting always changes the value, whereas writing a fixed
        // byte might not.
        const std::string o = std::to_string(at);
        return "b=$(od -An -tu1 -j " + o + " -N1 " + disk +
               ") && printf \"\\\\$(printf %03o $((b ^ 255)))\" | dd of=" + disk +
               " bs=1 seek=" + o + " conv=notrunc status=none";
    };
    const std::string d = path("damaged-gpt.img");
    const std::uint64_t lastByte = std::stoull(last) * 512;
    // Byte 512 + 40 lies in the primary header and 1024 + 200 in the second 128-byte entry, so the
    // second damage leaves the header's own CRC right. The 34 blocks copied back after sgdisk are
    // the protective MBR, the primary header and its 32 blocks of entries, which leaves the new
    // GUID in the backup alone.
    struct Case {
        std::string make;
        const char* says;
    } cases[] = {
        {flip(d, 512 + 40), "the primary GPT header has a wrong CRC"},
        {flip(d, 1024 + 200), "the primary GPT partition entries have a wrong CRC"},
        {flip(d, lastByte + 40), "the backup GPT header has a wrong CRC"},
        // A backup rewritten by sgdisk with another disk GUID: both CRCs right.
        {"sgdisk -U 11111111-2222-3333-4444-555555555555 " + d + " >/dev/null && dd if=" + src +
             " of=" + d + " bs=512 count=34 conv=notrunc status=none",
         "the primary and backup GPT headers disagree"},
        {"dd if=/dev/zero of=" + d + " bs=512 seek=" + last + " count=1 conv=notrunc status=none",
         "the backup GPT header is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        // Every case starts from a new copy of the source, so one case's damage cannot cause the
        // error expected from the next.
        ASSERT_EQ(sh("cp --sparse=always " + src + " " + d + " && " + c.make), 0);
        const CaptureResult r = captureDiskToFile(d, path("damaged-out.img"), {}, nullptr, nullptr);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
        // A refused capture must not leave an image that could be taken for a complete one.
        EXPECT_FALSE(fs::exists(path("damaged-out.img")));
    }
}

TEST_F(GptDisks, FileSystemsSmallerThanTheirPartitionsStaySoUnplanned) {
    // A 20 MiB ext4 in a 40 MiB partition, a 4 MiB swap area in an 8 MiB one.
    const std::string d = path("part-filled.img");
    // The second partition starts at block 83968, which is 2048 plus the 81920 blocks of the 40
    // MiB before it. dd writes each smaller file system at its partition's start and leaves the
    // rest of the partition zero.
    ASSERT_EQ(sh("cd " + s_dir->path().string() +
                 " && rm -f part-filled.img && truncate -s 64M part-filled.img && sgdisk -n "
                 "1:2048:+40M -t 1:8300 -n 2:0:+8M -t 2:8200 part-filled.img >/dev/null 2>&1 && "
                 "truncate -s 20M e.img && mkfs.ext4 -q -F -b 4096 e.img && dd if=e.img "
                 "of=part-filled.img bs=512 seek=2048 conv=notrunc,sparse status=none && "
                 "truncate -s 4M s.img && mkswap s.img >/dev/null 2>&1 && dd if=s.img "
                 "of=part-filled.img bs=512 seek=83968 conv=notrunc,sparse status=none && rm e.img "
                 "s.img"),
              0);
    const std::string image = path("part-filled-image.img");
    ASSERT_TRUE(captureDiskToFile(d, image, {}, nullptr, nullptr).ok);
    const std::string t = target("part-filled-target.img", 64);
    const RestoreResult r = restore(image, t);
    ASSERT_TRUE(r.ok) << r.error;
    const auto got = table(t);
    const std::string e = extract(t, got.at(1), "pf-ext.img");
    EXPECT_EQ(sh("e2fsck -fn " + e + " >/dev/null 2>&1"), 0);
    // 20 MiB in 4096-byte blocks are 5120; a file system grown to its 40 MiB partition would
    // report 10240.
    EXPECT_EQ(shOut("dumpe2fs -h " + e + " 2>/dev/null | sed -n 's/^Block count: *//p'"), "5120\n");
    // The 4 MiB swap area has 1024 pages, so its last page is 1023; one stretched over the 8 MiB
    // partition would give 2047.
    EXPECT_EQ(std::stoull(shOut("od -An -tu4 -j1028 -N4 " + extract(t, got.at(2), "pf-s.img"))),
              1023u);
}

TEST_F(GptDisks, ADirtyNtfsIsRefusedNamingTheRepairOrCapturedWholeWhenAsked) {
    // ntfsfix without options schedules a Windows check: the volume is dirty.
    const std::string d = path("dirty.img");
    // The volume is made and marked dirty in a separate file and then copied in, because mkfs.ntfs
    // and ntfsfix work on a whole file and not at an offset. The -p option gives it the start of
    // its later partition.
    ASSERT_EQ(sh("cd " + s_dir->path().string() +
                 " && rm -f dirty.img && truncate -s 64M dirty.img && sgdisk -n 1:2048:+40M -t "
                 "1:0700 dirty.img >/dev/null 2>&1 && truncate -s 40M n.img && mkfs.ntfs -q -F -Q "
                 "-p 2048 n.img >/dev/null 2>&1 && ntfsfix n.img >/dev/null 2>&1 && dd if=n.img "
                 "of=dirty.img bs=512 seek=2048 conv=notrunc,sparse status=none && rm n.img"),
              0);
    const CaptureResult r = captureDiskToFile(d, path("dirty-image.img"), {}, nullptr, nullptr);
    EXPECT_FALSE(r.ok);
    // The message must name the state and both ways out of it: repairing the volume, or asking for
    // a whole capture.
    EXPECT_NE(r.error.find("is marked dirty"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("ntfsfix"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("--whole-dirty"), std::string::npos) << r.error;
    EXPECT_FALSE(fs::exists(path("dirty-image.img")));

    // Asked for, it is captured whole: an NTFS of its size, restored as it was.
    CaptureOptions whole;
    whole.wholeDirty = true;
    const CaptureResult w = captureDiskToFile(d, path("dirty-image.img"), whole, nullptr, nullptr);
    ASSERT_TRUE(w.ok) << w.error;
    CImageRef ref(path("dirty-image.img"));
    ASSERT_TRUE(LoadFromImage(ref, false));
    ASSERT_EQ(ref.lstPartitions.size(), 1u);
    const CPartitionEntry& e = *ref.lstPartitions.at(0);
    // Equal limits and no resizing: a volume captured whole can go back at its 40 MB and at no
    // other size.
    EXPECT_EQ(e.nMinSize, 40);
    EXPECT_EQ(e.nMaxSize, 40);
    EXPECT_EQ(e.bResizeable, 0);
    const std::string t = target("dirty-target.img", 64);
    const RestoreResult rr = restore(path("dirty-image.img"), t);
    ASSERT_TRUE(rr.ok) << rr.error;
    // Skips the first 1 MiB of both disks and compares the 41943040 bytes, or 40 MiB, behind it.
    EXPECT_EQ(sh("cmp -s -n 41943040 -i 1048576:1048576 " + d + " " + t), 0); // the partition
}

TEST_F(GptDisks, ABlockDeviceInUseIsRefusedBeforeWriting) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a loop device";
    const std::string file = target("loop-target.img", 300);
    const std::string dev = shOut("losetup -f --show " + file + " 2>/dev/null");
    // losetup prints the device name and a newline on success. Anything else, as where loop
    // devices are not available, skips the test instead of failing it.
    if (dev.empty() || dev.back() != '\n')
        GTEST_SKIP() << "no loop device";
    const std::string loop = dev.substr(0, dev.size() - 1);
    // Detaches the device however the test ends, including the early return of a failed ASSERT, so
    // no loop device stays bound to the file.
    struct Detach {
        std::string loop;
        ~Detach() { sh("losetup -d " + loop); }
    } detach{loop};
    {
        // Another program holds the device, as a mount does.
        const int held = ::open(loop.c_str(), O_RDONLY | O_EXCL);
        ASSERT_GE(held, 0);
        ASSERT_EQ(sh("printf KEEP | dd of=" + loop + " conv=notrunc status=none"), 0);
        const RestoreResult r = restore(path("lin-image.img"), loop);
        ::close(held);
        // The claim is given up before these checks and before the second restore, which needs the
        // device free.
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.targetTouched);
        EXPECT_NE(r.error.find("in use"), std::string::npos) << r.error;
        EXPECT_NE(r.error.find("nothing was written"), std::string::npos) << r.error;
        EXPECT_EQ(shOut("head -c 4 " + loop), "KEEP");
    }
    // Free again, the device is restored.
    const RestoreResult r = restore(path("lin-image.img"), loop);
    ASSERT_TRUE(r.ok) << r.error;
    // The backing file is checked instead of the device, since table() expects the partition
    // number right after the disk's name, and sfdisk puts a p between them for a name such as
    // /dev/loop0.
    checkDisk(path("lin.img"), file);
}

} // namespace
} // namespace obrix::disk
