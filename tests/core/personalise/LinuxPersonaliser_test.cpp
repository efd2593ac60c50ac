// Personalising ext4 roots made with mkfs.ext4 -d and read back with debugfs.

#include "personalise/Personaliser.h"

#include "model/Address.h"
#include "support/SystemTools.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace obrix {
namespace {

namespace fs = std::filesystem;
using Outcome = PersonaliseResult::Outcome;

// Debian's tools in /usr/sbin too, through the tests' one lookup.
std::string linuxShOut(const std::string& cmd, int* rc = nullptr) {
    // Pass rc when the exit status matters; otherwise only the output is returned.
    return test::outputWithSystemTools(cmd, rc);
}

bool haveExtTools() {
    return test::missingSystemTools({"mkfs.ext4", "debugfs", "e2fsck", "tune2fs", "dumpe2fs"})
        .empty();
}

std::string fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The third DNS server stays zero, which means unused and must not appear in a written profile.
// Membership, owner and product key keep their defaults.
ComputerSettings staticSettings() {
    ComputerSettings s;
    s.computerName = "PC07";
    s.hostName = "pc07";
    s.tcpIp = ComputerSettings::TcpIp::Static;
    s.address = *ParseAddress("198.18.4.17");
    s.netmask = *ParseAddress("255.255.255.0");
    s.gateway = *ParseAddress("198.18.4.1");
    s.dns = {*ParseAddress("198.18.4.2"), *ParseAddress("198.18.4.3"), IpAddress{}};
    s.dnsDomain = "lab.example";
    return s;
}

// A restored root: a tree under root/ made into an ext4 image.
class LinuxRoot : public ::testing::Test {
protected:
    // Builds the tree on the host only; makeImage copies it into a file system later. A test can
    // therefore still change files under root/ before that call, but not after it.
    void SetUp() override {
        if (!haveExtTools())
            GTEST_SKIP() << "mkfs.ext4, debugfs, e2fsck, tune2fs or dumpe2fs is not installed";
        const fs::path r = dir / "root";
        for (const char* d : {"etc/ssh", "var/lib/dbus", "usr/lib", "usr/sbin", "usr/bin", "sbin",
                              "etc/systemd/system/multi-user.target.wants", "etc/network"})
            fs::create_directories(r / d);
        dir.write("root/usr/lib/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                             "NAME=\"Debian GNU/Linux\"\n");
        // The relative link makes the personaliser follow a symlink inside the image to read the
        // system's name.
        fs::create_symlink("../usr/lib/os-release", r / "etc/os-release");
        dir.write("root/etc/hostname", "golden\n");
        // The old name stands on its own line and also on another host's line next to
        // golden-alias. Removing it must match whole names, or the alias would be damaged.
        dir.write("root/etc/hosts", "127.0.0.1\tlocalhost\n127.0.1.1\tgolden.old golden\n"
                                    "198.18.9.9\tfileserver golden-alias golden\n"
                                    "::1\tlocalhost ip6-localhost\n");
        dir.write("root/etc/machine-id", "0123456789abcdef0123456789abcdef\n");
        dir.write("root/var/lib/dbus/machine-id", "0123456789abcdef0123456789abcdef\n");
        dir.write("root/etc/ssh/ssh_host_ed25519_key", "secret");
        dir.write("root/etc/ssh/ssh_host_ed25519_key.pub", "public");
        dir.write("root/etc/ssh/sshd_config", "PermitRootLogin no\n");
    }
    // Makes the image, at `offset` bytes into the file.
    void makeImage(std::uint64_t offset = 0, const char* extra = "") {
        // The offset must be a multiple of 1024, because dd seeks in blocks of that size: 1 MiB
        // becomes seek=1024. Calling this again replaces the image with one made from the current
        // tree.
        image = dir / "disk.img";
        const std::string fsImage = (dir / "fs.img").string();
        int rc = 1;
        // The 1024-byte block size is fixed here because the full-disk case converts free blocks
        // to bytes with it.
        linuxShOut("mkfs.ext4 -q -F -b 1024 " + std::string(extra) + " -d " +
                       (dir / "root").string() + " " + fsImage + " 8M 2>&1",
                   &rc);
        ASSERT_EQ(rc, 0);
        linuxShOut("dd if=" + fsImage + " of=" + image.string() + " bs=1024 seek=" +
                       std::to_string(offset / 1024) + " status=none && rm " + fsImage,
                   &rc);
        ASSERT_EQ(rc, 0);
        // Offset and length both zero stand for the whole file; otherwise the region is the 8 MiB
        // file system.
        location = {image, offset, offset ? 8u << 20 : 0};
    }
    // A file of the image, read with debugfs ("" when it is missing).
    std::string cat(const std::string& path) {
        // An empty file gives "" as well, so use exists() where the difference matters.
        return linuxShOut("debugfs -R 'cat " + path + "' '" + imageSpec() + "' 2>/dev/null");
    }
    bool exists(const std::string& path) {
        // Looks for the "Inode:" text that stat prints for a path it finds, instead of relying on
        // an exit status.
        return linuxShOut("debugfs -R 'stat " + path + "' '" + imageSpec() + "' 2>&1")
                   .find("Inode:") != std::string::npos;
    }
    std::string imageSpec() {
        // The tools read a region through the library's "?offset=" device option.
        if (location.offset)
            return image.string() + "?offset=" + std::to_string(location.offset);
        // Callers put the result in single quotes, since the question mark of the offset form is a
        // shell wildcard.
        return image.string();
    }
    void expectClean() {
        int rc = 1;
        // -f checks even a file system marked clean and -n changes nothing, so exit status 0 means
        // that no errors were found.
        const std::string out = linuxShOut("e2fsck -fn '" + imageSpec() + "' 2>&1", &rc);
        EXPECT_EQ(rc, 0) << out;
    }
    // Mimics an enabled unit by its link in multi-user.target.wants. The unit file it points to is
    // not created, so detection has to work from the link itself. Call this before makeImage. It
    // also adds ssh-keygen, which the host key service needs.
    void enable(const char* unit, const char* program) {
        dir.write("root/usr/bin/ssh-keygen", "#!/bin/sh\n");
        fs::create_symlink("/lib/systemd/system/" + std::string(unit),
                           dir.path() / "root/etc/systemd/system/multi-user.target.wants" / unit);
        dir.write("root/usr/sbin/" + std::string(program), "#!/bin/sh\n");
    }

    test::TempDir dir;
    fs::path image;
    PartitionLocation location;
};

TEST_F(LinuxRoot, NetworkManagerSystemGetsEverySetting) {
    enable("NetworkManager.service", "NetworkManager");
    makeImage(1 << 20); // a partition 1 MiB into a disk file
    const PersonaliseResult r = personaliseRestoredSystem(location, staticSettings());
    ASSERT_EQ(r.outcome, Outcome::Personalised) << r.detail;
    EXPECT_EQ(r.statusText, "Personalised");
    EXPECT_EQ(r.detail, "Debian GNU/Linux 12 (bookworm)");

    EXPECT_EQ(cat("/etc/hostname"), "pc07\n");
    // The line of the image's own name becomes the static address. The fileserver line loses only
    // "golden" and is written again with spaces, while untouched lines keep their tabs.
    EXPECT_EQ(cat("/etc/hosts"), "127.0.0.1\tlocalhost\n198.18.4.17\tpc07.lab.example pc07\n"
                                 "198.18.9.9 fileserver golden-alias\n"
                                 "::1\tlocalhost ip6-localhost\n");
    const std::string profile = cat("/etc/NetworkManager/system-connections/obrix.nmconnection");
    EXPECT_NE(profile.find("method=manual\naddress1=198.18.4.17/24,198.18.4.1\n"),
              std::string::npos)
        << profile;
    EXPECT_NE(profile.find("dns=198.18.4.2;198.18.4.3;\n"), std::string::npos);
    EXPECT_NE(profile.find("dns-search=lab.example;\n"), std::string::npos);
    // NetworkManager ignores profiles that other users can access, so the mode matters as much as
    // the content.
    EXPECT_NE(
        linuxShOut("debugfs -R 'stat /etc/NetworkManager/system-connections/obrix.nmconnection' '" +
                   imageSpec() + "' 2>/dev/null")
            .find("Mode:  0600"),
        std::string::npos);
    // The file must exist yet be empty: systemd then creates a new id at the next boot. Since
    // cat() gives "" for a missing file too, both checks are needed.
    EXPECT_TRUE(exists("/etc/machine-id"));
    EXPECT_EQ(cat("/etc/machine-id"), "");
    EXPECT_FALSE(exists("/var/lib/dbus/machine-id"));
    // Host keys must differ between computers restored from one image, so both halves go while the
    // server's configuration stays.
    EXPECT_FALSE(exists("/etc/ssh/ssh_host_ed25519_key"));
    EXPECT_FALSE(exists("/etc/ssh/ssh_host_ed25519_key.pub"));
    EXPECT_EQ(cat("/etc/ssh/sshd_config"), "PermitRootLogin no\n");
    // This image has no way of its own to make new host keys.
    EXPECT_NE(cat("/etc/systemd/system/obrix-ssh-host-keys.service")
                  .find("ExecStart=/usr/bin/ssh-keygen -A\n"),
              std::string::npos);
    // A unit starts at boot only if it is linked from a target. debugfs shows a short link target
    // as "Fast link dest".
    EXPECT_NE(linuxShOut("debugfs -R 'stat /etc/systemd/system/multi-user.target.wants/"
                         "obrix-ssh-host-keys.service' '" +
                         imageSpec() + "' 2>/dev/null")
                  .find("Fast link dest: \"/etc/systemd/system/obrix-ssh-host-keys.service\""),
              std::string::npos);
    EXPECT_EQ(cat("/usr/lib/os-release").substr(0, 11), "PRETTY_NAME");
    expectClean();
}

TEST_F(LinuxRoot, EachNetworkManagerGetsItsOwnProfile) {
    struct Case {
        const char* name;
        const char* unit;    // enabled unit, or none
        const char* program; // installed program
        const char* interfaces;
        const char* file;
        const char* expected;
    };
    // In the first case the enabled link alone identifies systemd-networkd, as its program has an
    // unrelated name. The 00- prefix matters because networkd uses the first matching file in name
    // order. In the second case the card's static address and gateway have to go, while the
    // loopback, hotplug and source lines stay.
    const Case cases[] = {
        {"systemd-networkd", "systemd-networkd.service", "networkd-dummy", nullptr,
         "/etc/systemd/network/00-obrix.network",
         "[Match]\nType=ether\n\n[Network]\nDHCP=ipv4\nDNS=198.18.4.2\n"},
        {"ifupdown", nullptr, "ifup",
         "auto lo\niface lo inet loopback\n\nallow-hotplug ens3\niface ens3 inet static\n"
         "\taddress 10.9.9.9/8\n\tgateway 10.0.0.1\n\nsource /etc/network/interfaces.d/*\n",
         "/etc/network/interfaces",
         "auto lo\niface lo inet loopback\n\nallow-hotplug ens3\niface ens3 inet dhcp\n"
         "\tdns-nameservers 198.18.4.2\nsource /etc/network/interfaces.d/*\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one tree, so the link enabled by the previous case has to go, or
        // systemd-networkd would still look active in the ifupdown case.
        fs::remove_all(dir.path() / "root/etc/systemd/system/multi-user.target.wants");
        fs::create_directories(dir.path() / "root/etc/systemd/system/multi-user.target.wants");
        if (c.unit)
            enable(c.unit, c.program);
        else
            dir.write("root/sbin/" + std::string(c.program), "#!/bin/sh\n");
        if (c.interfaces)
            dir.write("root/etc/network/interfaces", c.interfaces);
        makeImage();
        ComputerSettings s;
        s.tcpIp = ComputerSettings::TcpIp::Dhcp;
        // A DNS server from the settings is written even when the address comes from DHCP.
        s.dns[0] = *ParseAddress("198.18.4.2");
        const PersonaliseResult r = personaliseRestoredSystem(location, s);
        ASSERT_EQ(r.outcome, Outcome::Personalised) << r.detail;
        EXPECT_EQ(r.statusText, "Personalised");
        const std::string got = cat(c.file);
        EXPECT_NE(got.find(c.expected), std::string::npos) << got;
        EXPECT_EQ(cat("/etc/hostname"), "golden\n"); // names unchanged
        expectClean();
    }
}

TEST_F(LinuxRoot, WithoutNetworkManagerTheStatusSaysTcpIpWasLeft) {
    makeImage();
    const PersonaliseResult r = personaliseRestoredSystem(location, staticSettings());
    ASSERT_EQ(r.outcome, Outcome::Personalised) << r.detail;
    // A missing network manager is not a failure: the other settings are written, and the status
    // names what was left out.
    EXPECT_EQ(r.statusText, "Personalised; TCP/IP not set: no network manager found");
    EXPECT_EQ(cat("/etc/hostname"), "pc07\n");
}

TEST_F(LinuxRoot, NothingIsWrittenWhenItCannotAllBeWritten) {
    struct Case {
        const char* name;
        const char* prepare; // shell commands on $IMG
        bool needsNonRoot;
        const char* reason;
    };
    // Removing /etc/os-release leaves the file under /usr/lib in place, so recognition depends on
    // the path in /etc. The full case leaves about ten free blocks: with 5000 free, the filler
    // takes 4990 * 1024 = 5109760 bytes.
    const Case cases[] = {
        {"not recognised: no os-release", "debugfs -w -R 'rm /etc/os-release' $IMG", false,
         "Not personalised: no Windows or Linux system found"},
        {"marked read-only", "tune2fs -O read-only $IMG", false, "marked read-only"},
        {"read-only file", "chmod 0444 $IMG", true, "is read-only"},
        {"full",
         "free=$(dumpe2fs -h $IMG 2>/dev/null | sed -n 's/^Free blocks: *//p'); "
         "head -c $(( (free - 10) * 1024 )) /dev/urandom > filler; "
         "debugfs -w -R 'write filler filler' $IMG",
         false, "file system full"},
        {"bad host name", "", false, "is not a valid host name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsNonRoot && ::geteuid() == 0)
            continue; // root writes a read-only file anyway
        makeImage();
        int rc = 1;
        // IMG is assigned as a command of its own, so the shell can expand $IMG in the commands
        // after it. The cd makes the filler land in the temporary folder.
        linuxShOut("cd " + dir.path().string() + " && IMG=" + image.string() + "; " + c.prepare +
                       " >/dev/null 2>&1",
                   &rc);
        // Read after the preparation, so that any difference later comes from the personaliser.
        const std::string before = fileBytes(image);
        ComputerSettings s = staticSettings();
        if (std::string(c.name) == "bad host name")
            s.hostName = "pc 07;rm";
        const PersonaliseResult r = personaliseRestoredSystem(location, s);
        EXPECT_NE(r.outcome, Outcome::Personalised);
        EXPECT_NE(r.statusText.find(c.reason), std::string::npos) << r.statusText;
        EXPECT_LE(r.statusText.size(), 79u);
        EXPECT_TRUE(fileBytes(image) == before) << "the image was changed";
        // The read-only case took away the write permission, which has to return before the next
        // makeImage can overwrite the file.
        fs::permissions(image, fs::perms::owner_all);
    }
}

} // namespace
} // namespace obrix
