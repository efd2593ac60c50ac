// Personalising NTFS systems made with mkntfs; the folders of the fixture
// are made with libntfs-3g, the files put in and read back with ntfscp and
// ntfscat, the answer file checked with xmllint.

#include "personalise/Personaliser.h"

#include "model/Address.h"
#include "support/SystemTools.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

extern "C" {
// The library's headers need this order.
// clang-format off
#include <ntfs-3g/types.h>
#include <ntfs-3g/volume.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/unistr.h>
// clang-format on
}
#undef min
#undef max

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace obrix {
namespace {

namespace fs = std::filesystem;
using Outcome = PersonaliseResult::Outcome;

// Debian's tools in /usr/sbin too, through the tests' one lookup.
std::string windowsShOut(const std::string& cmd, int* rc = nullptr) {
    return test::outputWithSystemTools(cmd, rc);
}

bool haveNtfsTools() {
    // An empty list of missing tools means that the tests can run.
    return test::missingSystemTools(
               {"mkntfs", "ntfscp", "ntfscat", "ntfsls", "ntfsinfo", "xmllint"})
        .empty();
}

std::string imageBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Folders inside the volume, each after its parent.
bool makeNtfsFolders(const std::string& image, const std::vector<std::string>& folders) {
    // Mounts the image inside this process through the library, so no kernel mount and no root
    // rights are needed.
    ntfs_volume* vol = ntfs_mount(image.c_str(), NTFS_MNT_NONE);
    if (!vol)
        return false;
    bool ok = true;
    for (const auto& path : folders) {
        // Splits at the last slash: "Windows/Panther" gives the parent "/Windows" and the name
        // "Panther", while "Windows" has no slash and goes into "/".
        const auto slash = path.rfind('/');
        const std::string parentPath =
            slash == std::string::npos ? "/" : "/" + path.substr(0, slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        ntfs_inode* parent = ntfs_pathname_to_inode(vol, nullptr, parentPath.c_str());
        ntfschar* uname = nullptr;
        // With a null pointer passed in, the library allocates the converted name, which is why it
        // is freed at the end of each turn. The length returned counts UTF-16 units and is
        // negative on failure.
        const int len = ntfs_mbstoucs(name.c_str(), &uname);
        ntfs_inode* ni =
            parent && len > 0 ? ntfs_create(parent, 0, uname, u8(len), S_IFDIR) : nullptr;
        // A failure is remembered but does not stop the loop, so each turn still reaches its own
        // clean-up.
        ok = ok && ni;
        if (ni)
            ntfs_inode_close(ni);
        if (parent)
            ntfs_inode_close(parent);
        std::free(uname);
    }
    // The unmount stands first in the expression so that it also runs when a folder failed. Its
    // result counts too, because pending changes may only reach the image at that point.
    return ntfs_umount(vol, FALSE) == 0 && ok;
}

// Fills each group of settings, so a new answer file needs every section. The owner holds a
// non-ASCII letter and the organisation holds & and <, which must be escaped in XML. The last DNS
// and WINS entries stay zero, meaning unused.
ComputerSettings windowsSettings() {
    ComputerSettings s;
    s.computerName = "PC07";
    s.hostName = "pc07";
    s.membership = ComputerSettings::Membership::Domain;
    s.memberOf = "lab.example";
    s.tcpIp = ComputerSettings::TcpIp::Static;
    s.address = *ParseAddress("198.18.4.17");
    s.netmask = *ParseAddress("255.255.255.0");
    s.gateway = *ParseAddress("198.18.4.1");
    s.dns = {*ParseAddress("198.18.4.2"), *ParseAddress("198.18.4.3"), IpAddress{}};
    s.wins = {*ParseAddress("198.18.4.4"), IpAddress{}};
    s.dnsDomain = "lab.example";
    s.owner = "M\xc3\xbcller";
    s.organisation = "Schule & <Co>";
    s.productKey = "ABCDE-FGHIJ-KLMNO-PQRST-UVWXY";
    return s;
}

const char* kImageAnswerFile = R"(<?xml version="1.0" encoding="utf-8"?>
<unattend xmlns="urn:schemas-microsoft-com:unattend" xmlns:wcm="http://schemas.microsoft.com/WMIConfig/2002/State">
  <settings pass="specialize">
    <component name="Microsoft-Windows-Shell-Setup" processorArchitecture="amd64" publicKeyToken="31bf3856ad364e35" language="neutral" versionScope="nonSxS">
      <ComputerName>GOLDEN</ComputerName>
      <TimeZone>W. Europe Standard Time</TimeZone>
    </component>
    <component name="Microsoft-Windows-UnattendedJoin" processorArchitecture="amd64" publicKeyToken="31bf3856ad364e35" language="neutral" versionScope="nonSxS">
      <Identification>
        <Credentials><Domain>lab.example</Domain><Username>joiner</Username><Password>kept</Password></Credentials>
        <JoinWorkgroup>OLDGROUP</JoinWorkgroup>
      </Identification>
    </component>
    <component name="Microsoft-Windows-TCPIP" processorArchitecture="amd64" publicKeyToken="31bf3856ad364e35" language="neutral" versionScope="nonSxS">
      <Interfaces>
        <Interface wcm:action="add">
          <Identifier>Local Area Connection</Identifier>
          <Ipv4Settings><DhcpEnabled>false</DhcpEnabled><Metric>10</Metric></Ipv4Settings>
          <UnicastIpAddresses>
            <IpAddress wcm:action="add" wcm:keyValue="1">192.168.1.50/24</IpAddress>
            <IpAddress wcm:action="add" wcm:keyValue="2">fd00::50/64</IpAddress>
          </UnicastIpAddresses>
          <Routes>
            <Route wcm:action="add"><Identifier>0</Identifier><Prefix>0.0.0.0/0</Prefix><NextHopAddress>192.168.1.1</NextHopAddress></Route>
            <Route wcm:action="add"><Identifier>1</Identifier><Prefix>10.0.0.0/8</Prefix><NextHopAddress>192.168.1.254</NextHopAddress></Route>
          </Routes>
        </Interface>
      </Interfaces>
    </component>
    <component name="Microsoft-Windows-DNS-Client" processorArchitecture="amd64" publicKeyToken="31bf3856ad364e35" language="neutral" versionScope="nonSxS">
      <Interfaces>
        <Interface wcm:action="add">
          <Identifier>Local Area Connection</Identifier>
          <EnableAdapterDomainNameRegistration>true</EnableAdapterDomainNameRegistration>
          <DNSServerSearchOrder><IpAddress wcm:action="add" wcm:keyValue="1">192.168.1.2</IpAddress></DNSServerSearchOrder>
        </Interface>
      </Interfaces>
    </component>
  </settings>
  <settings pass="oobeSystem">
    <component name="Microsoft-Windows-International-Core" processorArchitecture="amd64" publicKeyToken="31bf3856ad364e35" language="neutral" versionScope="nonSxS">
      <UILanguage>de-DE</UILanguage>
    </component>
  </settings>
</unattend>
)";

// Each test builds the NTFS volume it needs with makeImage, personalises it through location and
// reads the result back with cat and xpath. Files are read by tools separate from the code under
// test.
class WindowsSystem : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveNtfsTools())
            GTEST_SKIP() << "mkntfs, ntfscp, ntfscat, ntfsls, ntfsinfo or xmllint is not installed";
    }
    void makeImage(const std::vector<std::string>& folders,
                   const std::vector<std::pair<std::string, std::string>>& files = {}) {
        image = dir / "ntfs.img";
        // Starts from nothing, since truncate would keep the content of an older image of the same
        // size.
        fs::remove(image);
        int rc = 1;
        // -F lets mkntfs format a regular file, and -Q skips the slow clearing of the volume.
        windowsShOut("truncate -s 16M " + image.string() + " && mkntfs -q -F -Q " + image.string() +
                         " >/dev/null 2>&1",
                     &rc);
        ASSERT_EQ(rc, 0);
        ASSERT_TRUE(makeNtfsFolders(image.string(), folders));
        // Folders come first because ntfscp puts a file into a folder that already exists. The
        // host file "put" is reused for each one.
        for (const auto& [path, content] : files) {
            dir.write("put", content);
            windowsShOut("ntfscp " + image.string() + " " + (dir / "put").string() + " " + path +
                             " >/dev/null 2>&1",
                         &rc);
            ASSERT_EQ(rc, 0) << path;
        }
        location = {image, 0, 0};
    }
    std::string cat(const std::string& path) {
        // Errors are discarded, so a missing file reads as "".
        return windowsShOut("ntfscat " + image.string() + " " + path + " 2>/dev/null");
    }
    // The texts of the elements on that path of local names, one per line
    // (as xmllint prints them, escaped).
    std::string xpath(const std::string& xml, const std::string& names) {
        dir.write("check.xml", xml);
        std::string expr = "";
        // Builds one step per name. For "a/b" the first turn takes "a" and sets start to 2; the
        // second finds no slash, uses the size 3 as the end, takes "b" and sets start to 4, which
        // ends the loop. local-name() is needed because the elements are in the unattend
        // namespace, where plain names would not match.
        for (std::size_t start = 0; start <= names.size();) {
            const auto slash = std::min(names.find('/', start), names.size());
            expr += "/*[local-name()='" + names.substr(start, slash - start) + "']";
            start = slash + 1;
        }
        // The extra slash in front makes the query begin with //, so the first name may stand at
        // any depth. A path matches in every pass and component at once, so a single output line
        // proves that the element exists once in the whole file. No match gives "".
        std::string out = windowsShOut("xmllint --xpath \"/" + expr + "/text()\" " +
                                       (dir / "check.xml").string() + " 2>/dev/null");
        return out;
    }

    test::TempDir dir;
    fs::path image;
    PartitionLocation location;
    // SysWOW64 marks a 64-bit Windows, and Panther is where a new answer file goes. Parents stand
    // before their children, as makeNtfsFolders needs.
    const std::vector<std::string> kWindows = {"Windows", "Windows/System32", "Windows/SysWOW64",
                                               "Windows/Panther", "Windows/System32/Sysprep"};
};

TEST_F(WindowsSystem, NewAnswerFileHoldsEverySetting) {
    makeImage(kWindows);
    const PersonaliseResult r = personaliseRestoredSystem(location, windowsSettings());
    ASSERT_EQ(r.outcome, Outcome::Personalised) << r.detail;
    EXPECT_EQ(r.statusText, "Personalised");
    // The list of changed files must name this one and nothing else.
    ASSERT_EQ(r.changed, std::vector<std::string>{"Windows/Panther/unattend.xml"});
    const std::string xml = cat("Windows/Panther/unattend.xml");
    struct Expect {
        const char* path;
        const char* text;
    };
    // Markup characters appear escaped, as xmllint prints them. The netmask shows up as /24, and
    // the WINS server is found under NameServerList. The zero entries of dns and wins must leave
    // no element, which the exact comparison of the whole output checks.
    const Expect expects[] = {
        {"unattend/settings/component/ComputerName", "PC07\n"},
        {"unattend/settings/component/RegisteredOwner", "M\xc3\xbcller\n"},
        {"unattend/settings/component/RegisteredOrganization", "Schule &amp; &lt;Co&gt;\n"},
        {"unattend/settings/component/ProductKey", "ABCDE-FGHIJ-KLMNO-PQRST-UVWXY\n"},
        {"unattend/settings/component/Identification/JoinDomain", "lab.example\n"},
        {"unattend/settings/component/Interfaces/Interface/Ipv4Settings/DhcpEnabled", "false\n"},
        {"unattend/settings/component/Interfaces/Interface/UnicastIpAddresses/IpAddress",
         "198.18.4.17/24\n"},
        {"unattend/settings/component/Interfaces/Interface/Routes/Route/NextHopAddress",
         "198.18.4.1\n"},
        {"unattend/settings/component/Interfaces/Interface/DNSServerSearchOrder/IpAddress",
         "198.18.4.2\n198.18.4.3\n"},
        {"unattend/settings/component/Interfaces/Interface/NameServerList/IpAddress",
         "198.18.4.4\n"},
        {"unattend/settings/component/DNSDomain", "lab.example\n"},
    };
    for (const auto& e : expects)
        EXPECT_EQ(xpath(xml, e.path), e.text) << e.path << "\n" << xml;
    EXPECT_NE(xml.find("pass=\"specialize\""), std::string::npos);
    EXPECT_NE(xml.find("processorArchitecture=\"amd64\""), std::string::npos);
    // Without an answer file in the image there is no card name to take over, so "Ethernet" is
    // used.
    EXPECT_NE(xml.find("<Identifier>Ethernet</Identifier>"), std::string::npos);
}

TEST_F(WindowsSystem, AnswerFileOfTheImageIsKeptAndOnlyTheNamedSettingsSet) {
    makeImage(kWindows, {{"Windows/Panther/unattend.xml", kImageAnswerFile}});
    ComputerSettings s = windowsSettings();
    // DHCP replaces the image's static address, and the empty owner stands for a setting that must
    // not be written at all.
    s.tcpIp = ComputerSettings::TcpIp::Dhcp;
    s.owner.clear();
    const PersonaliseResult r = personaliseRestoredSystem(location, s);
    ASSERT_EQ(r.outcome, Outcome::Personalised) << r.detail;
    const std::string xml = cat("Windows/Panther/unattend.xml");
    const std::string c = "unattend/settings/component/";
    EXPECT_EQ(xpath(xml, c + "ComputerName"), "PC07\n") << xml; // replaced, once
    EXPECT_EQ(xpath(xml, c + "TimeZone"), "W. Europe Standard Time\n");
    EXPECT_EQ(xpath(xml, c + "UILanguage"), "de-DE\n");
    EXPECT_EQ(xpath(xml, c + "Identification/Credentials/Username"), "joiner\n");
    // The domain takes the place of the image's workgroup, as a computer joins one or the other,
    // while the credentials next to it stay.
    EXPECT_EQ(xpath(xml, c + "Identification/JoinDomain"), "lab.example\n");
    EXPECT_EQ(xpath(xml, c + "Identification/JoinWorkgroup"), "");
    EXPECT_EQ(xpath(xml, c + "RegisteredOwner"), "");
    // The image's card keeps what the set does not name.
    const std::string card = c + "Interfaces/Interface/";
    // Two of these are in the image's file already. The third belongs to the interface added for
    // the WINS server, which must use the same card name.
    EXPECT_EQ(xpath(xml, card + "Identifier"),
              "Local Area Connection\nLocal Area Connection\nLocal Area Connection\n");
    EXPECT_EQ(xpath(xml, card + "Ipv4Settings/DhcpEnabled"), "true\n");
    EXPECT_EQ(xpath(xml, card + "Ipv4Settings/Metric"), "10\n");
    EXPECT_EQ(xpath(xml, card + "UnicastIpAddresses/IpAddress"), "fd00::50/64\n");
    EXPECT_EQ(xpath(xml, card + "Routes/Route/Prefix"), "10.0.0.0/8\n");
    EXPECT_EQ(xpath(xml, card + "EnableAdapterDomainNameRegistration"), "true\n");
    EXPECT_EQ(xpath(xml, card + "DNSServerSearchOrder/IpAddress"), "198.18.4.2\n198.18.4.3\n");
    EXPECT_EQ(xpath(xml, card + "NameServerList/IpAddress"), "198.18.4.4\n");
}

TEST_F(WindowsSystem, AnswerFileGoesWhereWindowsReadsIt) {
    struct Case {
        const char* name;
        std::vector<std::string> folders;
        std::vector<std::pair<std::string, std::string>> files;
        const char* written;
        const char* architecture;
    };
    // An answer file already in the image decides the place, even if a Panther folder exists, as
    // the second case shows. The first case has neither that folder nor SysWOW64, so the file goes
    // to Sysprep and is marked x86. The third keeps the file's own spelling, with a capital U.
    const Case cases[] = {
        {"no Panther folder: Sysprep",
         {"Windows", "Windows/System32", "Windows/System32/Sysprep"},
         {},
         "Windows/System32/Sysprep/unattend.xml",
         "x86"},
        {"the image's file in Sysprep is merged there",
         {"Windows", "Windows/System32", "Windows/System32/Sysprep", "Windows/Panther",
          "Windows/SysWOW64"},
         {{"Windows/System32/Sysprep/unattend.xml", kImageAnswerFile}},
         "Windows/System32/Sysprep/unattend.xml",
         "amd64"},
        {"Panther/Unattend comes first",
         {"Windows", "Windows/System32", "Windows/Panther", "Windows/Panther/Unattend",
          "Windows/SysWOW64"},
         {{"Windows/Panther/Unattend/Unattend.xml", kImageAnswerFile}},
         "Windows/Panther/Unattend/Unattend.xml",
         "amd64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeImage(c.folders, c.files);
        const PersonaliseResult r = personaliseRestoredSystem(location, windowsSettings());
        ASSERT_EQ(r.outcome, Outcome::Personalised) << r.detail;
        // Compares the exact path, so a second answer file written elsewhere would also fail the
        // test.
        ASSERT_EQ(r.changed, std::vector<std::string>{c.written});
        const std::string xml = cat(c.written);
        EXPECT_EQ(xpath(xml, "unattend/settings/component/ComputerName"), "PC07\n");
        EXPECT_NE(xml.find(std::string("processorArchitecture=\"") + c.architecture + "\""),
                  std::string::npos);
    }
}

TEST_F(WindowsSystem, PartitionInsideADiskFileIsReachedThroughALoopDevice) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a loop device needs root";
    makeImage(kWindows);
    const fs::path disk = dir / "disk.img";
    int rc = 1;
    // Puts the 16 MiB volume 1 MiB into the disk file and extends that to 20 MiB. Another 3 MiB
    // follow the partition, so its end differs from the end of the file.
    windowsShOut("dd if=" + image.string() + " of=" + disk.string() +
                     " bs=1M seek=1 status=none && truncate -s 20M " + disk.string(),
                 &rc);
    ASSERT_EQ(rc, 0);
    const PersonaliseResult r =
        personaliseRestoredSystem({disk, 1 << 20, 16 << 20}, windowsSettings());
    // Root in a container may still have no loop devices. Only that reason skips the test; other
    // failures are reported by the assertion below.
    if (r.outcome == Outcome::NotRecognised && r.detail.find("loop device") != std::string::npos)
        GTEST_SKIP() << "no loop device here: " << r.detail;
    ASSERT_EQ(r.outcome, Outcome::Personalised) << r.detail;
    // Copies the region back into a plain image, because cat() reads image from its first byte.
    // skip and count mirror the offset and size passed above.
    windowsShOut("dd if=" + disk.string() + " of=" + image.string() +
                     " bs=1M skip=1 count=16 status=none",
                 &rc);
    EXPECT_EQ(
        xpath(cat("Windows/Panther/unattend.xml"), "unattend/settings/component/ComputerName"),
        "PC07\n");
    // losetup -j lists the devices attached to a file, so empty output shows that the device was
    // detached again.
    EXPECT_EQ(windowsShOut("losetup -j " + disk.string()), "") << "the loop device is left";
}

TEST_F(WindowsSystem, NothingIsWrittenWhenItCannotAllBeWritten) {
    struct Case {
        const char* name;
        std::vector<std::string> folders;
        const char* answerFile;
        const char* badKey;
        bool readOnlyFile;
        bool fill;
        const char* reason;
    };
    // The broken, entity and product key cases must fail on their content before anything is
    // written. The entity case is well-formed XML, so it is the document type itself that is
    // refused. The bad key contains a closing tag, which would change the structure of the file if
    // it were inserted as it is.
    const Case cases[] = {
        {"no Windows folder",
         {"Program Files"},
         nullptr,
         nullptr,
         false,
         false,
         "Not personalised: no Windows or Linux system found"},
        {"broken answer file", kWindows, "<unattend><settings>", nullptr, false, false,
         "not well-formed"},
        {"answer file with entities", kWindows,
         "<!DOCTYPE u [<!ENTITY a \"aaaa\">]><unattend "
         "xmlns=\"urn:schemas-microsoft-com:unattend\">&a;</unattend>",
         nullptr, false, false, "document type"},
        {"bad product key", kWindows, nullptr, "ABCDE-FGHIJ</ProductKey>", false, false,
         "product key"},
        {"read-only file", kWindows, nullptr, nullptr, true, false, "is read-only"},
        {"full", kWindows, nullptr, nullptr, false, true, "file system full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.readOnlyFile && ::geteuid() == 0)
            continue; // root writes a read-only file anyway
        // Without an answer file in the case, the personaliser has to create a new one, which is
        // what the key, read-only and full cases rely on.
        std::vector<std::pair<std::string, std::string>> files;
        if (c.answerFile)
            files.push_back({"Windows/Panther/unattend.xml", c.answerFile});
        makeImage(c.folders, files);
        if (c.fill) {
            const std::string info = windowsShOut("ntfsinfo -m " + image.string());
            // The label "Free Clusters:" is 14 characters long, so the number starts right after
            // it; stoull skips the spaces and stops at the first character that is not a digit.
            const auto free = std::stoull(info.substr(info.find("Free Clusters:") + 14));
            int rc = 1;
            // Leaves at most four clusters of 4096 bytes: with 3000 free, the filler takes 2996 *
            // 4096 = 12271616 bytes.
            windowsShOut("head -c " + std::to_string((free - 4) * 4096) + " /dev/urandom > " +
                             (dir / "filler").string() + " && ntfscp " + image.string() + " " +
                             (dir / "filler").string() + " filler >/dev/null 2>&1",
                         &rc);
            ASSERT_EQ(rc, 0);
        }
        // Write permission is removed only now, since making and filling the image needs it.
        if (c.readOnlyFile)
            fs::permissions(image, fs::perms::owner_read | fs::perms::group_read);
        ComputerSettings s = windowsSettings();
        if (c.badKey)
            s.productKey = c.badKey;
        // The comparison starts from the prepared image, so neither the filler nor the answer file
        // put in counts as a change.
        const std::string before = imageBytes(image);
        const PersonaliseResult r = personaliseRestoredSystem(location, s);
        EXPECT_NE(r.outcome, Outcome::Personalised);
        // The reason is checked as well as the outcome, so a case cannot pass by failing for some
        // other cause.
        EXPECT_NE(r.statusText.find(c.reason), std::string::npos) << r.statusText;
        EXPECT_LE(r.statusText.size(), 79u);
        EXPECT_TRUE(imageBytes(image) == before) << "the image was changed";
        fs::permissions(image, fs::perms::owner_all);
    }
}

} // namespace
} // namespace obrix
