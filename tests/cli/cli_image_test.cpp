// image capture / image restore as a script runs them: a real FAT disk made
// with Debian's tools, captured, shown and restored; only the result goes to
// the standard output, failures exit 1 with their message.

#include "CliRunner.h"
#include "support/SystemTools.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using obrix::test::run;
using obrix::test::RunResult;
using obrix::test::TempDir;

namespace {

int sh(const std::string& command) {
    return obrix::test::runWithSystemTools(command);
}

std::string shOut(const std::string& command) {
    return obrix::test::outputWithSystemTools(command);
}

// Gives each test a fresh disk.raw with two known files on it. The partition starts at sector
// 2048, which is byte 2048 * 512 = 1048576, the offset handed to mcopy and mtype. Its 65536
// sectors are the 32768 blocks of 1 KiB that mkfs.fat is given.
class CliImage : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing =
            obrix::test::missingSystemTools({"sfdisk", "mkfs.fat", "mcopy", "mtype"});
        if (!missing.empty())
            GTEST_SKIP() << "not installed: " << missing << " (scripts/setup.sh installs them)";
        disk = (dir / "disk.raw").string();
        // A 48 MiB disk: one FAT16 partition of 32 MiB at 1 MiB, free space after it.
        ASSERT_EQ(sh("cd " + dir.path().string() +
                     " && truncate -s 48M disk.raw"
                     " && printf 'label: dos\\nstart=2048, size=65536, type=6\\n' |"
                     " sfdisk -q disk.raw >/dev/null"
                     " && mkfs.fat -F 16 --offset=2048 -h 2048 disk.raw 32768 >/dev/null 2>&1"
                     " && printf 'hello from the lab\\n' > hello.txt"
                     " && head -c 300000 /dev/urandom > noise.bin"
                     " && mcopy -i disk.raw@@1048576 hello.txt noise.bin ::/"),
                  0);
    }
    RunResult obrix(std::vector<std::string> args) { return run(OBRIX_EXE, args, dir.path()); }
    // Reads the file straight out of the disk image at the partition's offset, so nothing has to
    // be mounted.
    std::string fileOnDisk(const std::string& image, const std::string& name) {
        return shOut("mtype -i " + image + "@@1048576 ::/" + name + " 2>/dev/null");
    }

    TempDir dir;
    std::string disk;
};

TEST_F(CliImage, CaptureShowAndRestoreARealDisk) {
    // A level outside zstd's is a usage error; a slower one restores the same.
    EXPECT_EQ(obrix({"image", "capture", "disk.raw", "lab.img", "--level", "20"}).code, 2);
    // The refused level must be noticed before the output is left behind: exit 2 and no file.
    EXPECT_FALSE(std::filesystem::exists(dir / "lab.img"));
    RunResult r = obrix(
        {"image", "capture", "disk.raw", "lab.img", "--description", "Lab PCs", "--level", "9"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "lab.img"));

    r = obrix({"image", "info", "lab.img"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("description: Lab PCs"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FAT16"), std::string::npos) << r.out;

    // The target has the source's size and holds only zeros, so whatever is found on it afterwards
    // was put there by the restore.
    ASSERT_EQ(sh("cd " + dir.path().string() + " && truncate -s 48M target.raw"), 0);
    r = obrix({"image", "restore", "lab.img", "target.raw"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string target = (dir / "target.raw").string();
    EXPECT_EQ(fileOnDisk(target, "HELLO.TXT"), "hello from the lab\n");
    // The 300000 random bytes hardly compress, unlike the short text, so this comparison covers
    // data that zstd cannot shrink.
    EXPECT_EQ(fileOnDisk(target, "NOISE.BIN"), fileOnDisk(disk, "NOISE.BIN"));
    // dd cuts out the 32 MiB that begin at 1 MiB, which is exactly the partition, so that fsck.fat
    // finds the file system at byte 0. With -n it only checks and changes nothing.
    EXPECT_EQ(sh("cd " + dir.path().string() +
                 " && dd if=target.raw of=part.raw bs=1M skip=1 count=32 2>/dev/null"
                 " && fsck.fat -n part.raw >/dev/null 2>&1"),
              0);

    // From the standard input, as a pipe brings it.
    ASSERT_EQ(sh("cd " + dir.path().string() + " && truncate -s 48M piped.raw"), 0);
    // The cat makes the input a real pipe, which cannot seek, so the restore has to manage with
    // one forward read. The shell returns the status of the last command, here the restore.
    const std::string cmd = "cd " + dir.path().string() + " && cat lab.img | " +
                            std::string(OBRIX_EXE) + " image restore - piped.raw 2>/dev/null";
    ASSERT_EQ(sh(cmd), 0);
    EXPECT_EQ(fileOnDisk((dir / "piped.raw").string(), "HELLO.TXT"), "hello from the lab\n");
}

// Follows a GPT disk through capture, set and restore onto a larger disk with one partition
// resized. One sector per cluster gives the 40 MiB partition about 80000 clusters, above the 65525
// that FAT32 needs.
TEST_F(CliImage, GptDiskIsShownPlannedAndRestored) {
    // An EFI system partition (FAT32) and a Linux partition.
    ASSERT_EQ(sh("cd " + dir.path().string() +
                 " && truncate -s 120M gpt.raw && printf 'label: gpt\\nstart=2048, size=40MiB, "
                 "type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\\nsize=60MiB, "
                 "type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\\n' | sfdisk -q gpt.raw >/dev/null"
                 " && mkfs.fat -F 32 -s 1 --offset=2048 -h 2048 gpt.raw 40960 >/dev/null 2>&1"
                 " && mcopy -i gpt.raw@@1048576 hello.txt ::/"),
              0);
    RunResult r = obrix({"image", "capture", "gpt.raw", "gpt.img"});
    ASSERT_EQ(r.code, 0) << r.err;
    r = obrix({"image", "info", "gpt.img"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* seen : {"GPTHDR", "GPTBAK", "1 EFI system (0xef) resizeable 1 orig 40 MB",
                             "2 Linux fs (0x83) resizeable 0 orig 60 MB"})
        EXPECT_NE(r.out.find(seen), std::string::npos) << seen << "\n" << r.out;

    r = obrix({"set", "new", "Lab", "--image", "gpt.img"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The first line printed by set new is the name of the set's file, which later commands take.
    const std::string set = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(obrix({"set", "partition", set, "2", "--size", "80"}).code, 1); // not resizable
    r = obrix({"set", "partition", set, "1", "--size", "60"});
    ASSERT_EQ(r.code, 0) << r.err;

    // The target is 200 MiB against the source's 120, so the grown partition fits and the backup
    // GPT has to move to the new end of the disk.
    ASSERT_EQ(sh("cd " + dir.path().string() + " && truncate -s 200M target.raw"), 0);
    r = obrix({"image", "restore", "gpt.img", "target.raw", "--set", set});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(fileOnDisk((dir / "target.raw").string(), "HELLO.TXT"), "hello from the lab\n");
    // The 60 MB asked for are 60 * 2048 = 122880 sectors of 512 bytes; the blanks are the padding
    // sfdisk prints.
    EXPECT_NE(shOut("sfdisk -d " + (dir / "target.raw").string()).find("size=      122880"),
              std::string::npos);
    // sgdisk checks both headers, their checksums and that the backup lies at the disk's end. It
    // is often in /usr/sbin, which an ordinary user's PATH may lack.
    EXPECT_NE(shOut("PATH=/usr/sbin:$PATH sgdisk -v " + (dir / "target.raw").string())
                  .find("No problems found"),
              std::string::npos);
}

TEST_F(CliImage, RefusalsExitOneWithTheirMessage) {
    // A GPT disk whose backup header is gone is not captured, and no output
    // file is left.
    ASSERT_EQ(sh("cd " + dir.path().string() +
                 " && truncate -s 32M gpt.raw && printf 'label: gpt\\nsize=20MiB\\n' |"
                 " sfdisk -q gpt.raw >/dev/null"
                 " && dd if=/dev/zero of=gpt.raw bs=512 seek=65535 count=1 conv=notrunc "
                 "status=none"),
              0);
    // A 32 MiB disk has 65536 sectors, so the zeroed sector 65535 is the last one, where GPT keeps
    // its backup header. The primary header is untouched.
    RunResult r = obrix({"image", "capture", "gpt.raw", "gpt.img"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("the backup GPT header is missing"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "gpt.img"));

    // A FIFO (no writer ever comes) is refused at once instead of waiting
    // in its open; so is a directory.
    ASSERT_EQ(sh("cd " + dir.path().string() + " && mkfifo pipe && mkdir folder"), 0);
    for (const char* source : {"pipe", "folder"}) {
        r = obrix({"image", "capture", source, "fifo.img"});
        EXPECT_EQ(r.code, 1) << source;
        EXPECT_NE(r.err.find("not a disk"), std::string::npos) << source << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "fifo.img")) << source;
    }

    // A damaged image fails; it is never reported as restored.
    ASSERT_EQ(obrix({"image", "capture", "disk.raw", "lab.img"}).code, 0);
    const auto size = std::filesystem::file_size(dir / "lab.img");
    {
        // The enclosing scope closes the stream, so the changed byte is in the file before the
        // restore reads it.
        std::fstream f(dir / "lab.img", std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(std::streamoff(size - 100));
        char c = 0;
        f.read(&c, 1);
        // The read moved the position on by one, and a file stream needs a reposition between a
        // read and a write in any case.
        f.seekp(std::streamoff(size - 100));
        // XOR with a non-zero value changes the byte whatever it was; a fixed replacement might
        // equal the old one.
        c = char(c ^ 0x5A);
        f.write(&c, 1);
    }
    ASSERT_EQ(sh("cd " + dir.path().string() + " && truncate -s 48M target.raw"), 0);
    r = obrix({"image", "restore", "lab.img", "target.raw"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("restore failed"), std::string::npos) << r.err;
}

} // namespace
