/*
 * Edits the text of a hosts file and of an interfaces file in memory, with no disk image involved.
 * The expected results are compared whole, so lines that should stay are checked too.
 */
#include "personalise/LinuxConfigFiles.h"

#include "model/Address.h"

#include <gtest/gtest.h>

namespace obrix {
namespace {

TEST(HostsFile, TheComputersLineReplacesTheImagesAndEverythingElseStays) {
    ComputerSettings dhcp;
    dhcp.hostName = "pc07";
    dhcp.tcpIp = ComputerSettings::TcpIp::Dhcp;
    ComputerSettings fixed = dhcp;
    fixed.tcpIp = ComputerSettings::TcpIp::Static;
    fixed.address = *ParseAddress("198.18.4.17");
    fixed.dnsDomain = "lab.example";
    struct Case {
        const char* name;
        const char* hosts;
        const char* oldName;
        const ComputerSettings* settings;
        const char* expected;
    };
    // The old name is removed with or without a domain, but localhost stays even when the image
    // itself was called that.
    const Case cases[] = {
        {"Debian's own", "127.0.0.1\tlocalhost\n127.0.1.1\tgolden\n\n# IPv6\n::1 localhost\n",
         "golden", &dhcp, "127.0.0.1\tlocalhost\n127.0.1.1\tpc07\n\n# IPv6\n::1 localhost\n"},
        {"old name on the loopback line", "127.0.0.1 localhost golden.lab golden\n", "golden",
         &fixed, "127.0.0.1 localhost\n198.18.4.17\tpc07.lab.example pc07\n"},
        {"static address listed before", "198.18.4.17 oldname\n127.0.0.1 localhost\n", "golden",
         &fixed, "127.0.0.1 localhost\n198.18.4.17\tpc07.lab.example pc07\n"},
        {"image named localhost", "127.0.0.1 localhost localhost.localdomain\n", "localhost", &dhcp,
         "127.0.0.1 localhost localhost.localdomain\n127.0.1.1\tpc07\n"},
        {"no loopback line", "", "", &dhcp, "127.0.1.1\tpc07\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(editHostsFile(c.hosts, c.oldName, *c.settings), c.expected) << c.name;
}

TEST(InterfacesFile, OnlyLoopbackGivesNothingToEdit) {
    ComputerSettings s;
    s.tcpIp = ComputerSettings::TcpIp::Dhcp;
    EXPECT_FALSE(editInterfacesFile("auto lo\niface lo inet loopback\n", s));
    // An inet6 stanza does not count as an IPv4 card to edit.
    EXPECT_FALSE(editInterfacesFile("iface eth0 inet6 auto\n", s));
}

} // namespace
} // namespace obrix
