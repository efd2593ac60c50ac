// Disks that boot, restored with a plan that grows their FAT, booted under
// QEMU (software emulation): a BIOS disk with syslinux on FAT32 and a UEFI
// disk whose EFI system partition holds a GRUB image made by
// grub-mkstandalone. Each loader prints a marker read from the restored
// file system on the serial port; the test reads it from the serial log.

#include "disk/ImageCapture.h"
#include "disk/ImageRestore.h"

#include "DiskToolsShell.h"
#include "image/ImagePlanning.h"
#include "support/BoundedWait.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace obrix::disk {
namespace {

namespace fs = std::filesystem;
using test_shell::sh;
using test_shell::shOut;

constexpr const char* kOvmfCode = "/usr/share/OVMF/OVMF_CODE_4M.fd";
constexpr const char* kOvmfVars = "/usr/share/OVMF/OVMF_VARS_4M.fd";
constexpr const char* kSyslinuxMbr = "/usr/lib/syslinux/mbr/mbr.bin";

// A 128 MiB MBR disk: syslinux's MBR, one active FAT32 of 97 MB with
// syslinux, whose configuration names the marker as the image to load
// ("Loading OBRIX-BIOS-MARKER... failed" once ldlinux.sys ran and read it).
const char* kMakeBios = R"(set -e
D=bios.img
truncate -s 128M $D
printf "label: dos\nstart=2048, size=198656, type=c, bootable\n" | sfdisk -q $D
mkfs.fat -F 32 -s 1 --offset=2048 -h 2048 $D 99328 >/dev/null 2>&1
head -c 2000000 /dev/urandom > fill.bin
mcopy -i $D@@1048576 fill.bin ::/
printf "SERIAL 0 115200\nPROMPT 0\nTIMEOUT 1\nDEFAULT OBRIX-BIOS-MARKER\n" > syslinux.cfg
mmd -i $D@@1048576 ::/syslinux
mcopy -i $D@@1048576 syslinux.cfg ::/syslinux/
syslinux --install --offset 1048576 --directory /syslinux $D
dd if=/usr/lib/syslinux/mbr/mbr.bin of=$D bs=440 count=1 conv=notrunc status=none
)";

// A 128 MiB GPT disk with a 100 MiB EFI system partition (FAT32) holding
// EFI/BOOT/BOOTX64.EFI, a GRUB image whose own configuration prints a file
// of the ESP and switches the machine off.
const char* kMakeUefi = R"(set -e
D=uefi.img
truncate -s 128M $D
sgdisk -n 1:2048:+100M -t 1:EF00 $D >/dev/null
mkfs.fat -F 32 -s 1 --offset=2048 -h 2048 $D 102400 >/dev/null 2>&1
printf "insmod part_gpt\ninsmod fat\nsearch --no-floppy --file /obrix/marker.txt --set=root\ncat /obrix/marker.txt\nhalt\n" > grub.cfg
grub-mkstandalone -O x86_64-efi -o BOOTX64.EFI "boot/grub/grub.cfg=grub.cfg"
echo OBRIX-UEFI-MARKER > marker.txt
head -c 2000000 /dev/urandom > fill.bin
mmd -i $D@@1048576 ::/EFI ::/EFI/BOOT ::/obrix
mcopy -i $D@@1048576 fill.bin ::/
mcopy -i $D@@1048576 BOOTX64.EFI ::/EFI/BOOT/
mcopy -i $D@@1048576 marker.txt ::/obrix/
)";

class BootDisks : public ::testing::Test {
protected:
    void SetUp() override {
        if (sh("command -v qemu-system-x86_64 mkfs.fat mcopy mmd mdir sfdisk sgdisk >/dev/null") !=
            0)
            GTEST_SKIP() << "QEMU or the disk tools are not installed (qemu-system-x86, "
                            "dosfstools, mtools, fdisk, gdisk)";
    }

    std::string path(const std::string& name) const { return (m_dir.path() / name).string(); }

    void make(const char* script) {
        ASSERT_EQ(sh("cd " + m_dir.path().string() + " && bash -c '" + script + "'"), 0) << script;
    }

    // Captures `disk`, restores it with the image's own plan (every FAT by
    // its share) onto a target of `targetMB`, and returns the target.
    std::string restorePlanned(const std::string& disk, int targetMB,
                               std::vector<std::string>& notices) {
        const CaptureResult c =
            captureDiskToFile(path(disk), path("image.img"), {"boot", 2}, nullptr, nullptr);
        EXPECT_TRUE(c.ok) << c.error;
        CImageRef plan(path("image.img"));
        EXPECT_TRUE(LoadFromImage(plan, false));
        const std::string target = path("target.img");
        EXPECT_EQ(sh("truncate -s " + std::to_string(targetMB) + "M " + target), 0);
        RestoreOptions o;
        o.plan = &plan;
        o.threads = 2;
        const RestoreResult r = restoreImageFile(path("image.img"), target, o, nullptr, nullptr);
        EXPECT_TRUE(r.ok) << r.error;
        notices = r.notices;
        return target;
    }

    // Boots QEMU with `args` until its serial log holds `marker` or
    // `failure` (or the machine stops, or a bound meant only to end a hang
    // passes); the log. A boot sector's own "Boot error" goes to the screen
    // only: a disk that does not boot ends the wait at the bound.
    std::string boot(std::vector<std::string> args, const std::string& marker,
                     const std::string& failure = "Boot error") {
        const std::string log = path("serial.log");
        fs::remove(log);
        std::vector<std::string> argv{
            "qemu-system-x86_64", "-m",   "256",        "-display", "none",
            "-monitor",           "none", "-no-reboot", "-serial",  "file:" + log};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (std::string& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) {
            ADD_FAILURE() << "cannot start qemu-system-x86_64";
            return {};
        }
        auto read = [&] {
            std::ifstream in(log, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        bool exited = false;
        test::waitUntil(
            [&] {
                int status = 0;
                exited = exited || ::waitpid(pid, &status, WNOHANG) == pid;
                const std::string seen = read();
                return exited || seen.find(marker) != std::string::npos ||
                       seen.find(failure) != std::string::npos;
            },
            std::chrono::minutes(3), std::chrono::milliseconds(100));
        if (!exited) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        return read();
    }

    test::TempDir m_dir;
};

TEST_F(BootDisks, BiosSyslinuxOnAGrownFat32Boots) {
    if (sh("command -v syslinux >/dev/null") != 0 || !fs::exists(kSyslinuxMbr))
        GTEST_SKIP() << "syslinux is not installed (syslinux, syslinux-common)";
    make(kMakeBios);
    std::vector<std::string> notices;
    const std::string target = restorePlanned("bios.img", 1024, notices);
    std::string all;
    for (const std::string& n : notices)
        all += n + "\n";
    EXPECT_NE(all.find("installed again"), std::string::npos) << all;
    const std::string out =
        shOut("sfdisk -d " + target + " 2>/dev/null | sed -n 's/.*size= *\\([0-9]*\\).*/\\1/p'");
    EXPECT_GT(std::stoull(out), 1000000u) << "the FAT32 grew"; // blocks, above 488 MB
    const std::string log =
        boot({"-drive", "file=" + target + ",format=raw,if=ide"}, "OBRIX-BIOS-MARKER");
    EXPECT_NE(log.find("OBRIX-BIOS-MARKER"), std::string::npos) << log;
    EXPECT_EQ(log.find("Boot error"), std::string::npos) << log;
}

TEST_F(BootDisks, UefiGrubOnAGrownEfiSystemPartitionBoots) {
    if (sh("command -v grub-mkstandalone >/dev/null") != 0 ||
        !fs::exists("/usr/lib/grub/x86_64-efi") || !fs::exists(kOvmfCode) || !fs::exists(kOvmfVars))
        GTEST_SKIP() << "GRUB for EFI or OVMF is not installed (grub-efi-amd64-bin, ovmf)";
    make(kMakeUefi);
    std::vector<std::string> notices;
    const std::string target = restorePlanned("uefi.img", 512, notices);
    EXPECT_GT(std::stoull(shOut("sfdisk -d " + target +
                                " 2>/dev/null | sed -n 's/.*size= *\\([0-9]*\\).*/\\1/p'")),
              600000u)
        << "the ESP grew"; // blocks, above 292 MB
    fs::copy_file(kOvmfVars, path("vars.fd"), fs::copy_options::overwrite_existing);
    const std::string log =
        boot({"-drive", std::string("if=pflash,format=raw,readonly=on,file=") + kOvmfCode, "-drive",
              "if=pflash,format=raw,file=" + path("vars.fd"), "-drive",
              "file=" + target + ",format=raw,if=ide"},
             "OBRIX-UEFI-MARKER");
    EXPECT_NE(log.find("OBRIX-UEFI-MARKER"), std::string::npos) << log.substr(0, 4000);
}

} // namespace
} // namespace obrix::disk
