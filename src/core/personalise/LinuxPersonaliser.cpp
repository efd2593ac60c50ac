// Linux systems get their host name, hosts line, a network profile for the
// network manager they use, a new machine identity and new SSH host keys at
// their first start. The ext4 root is written in place through libext2fs.

#include "personalise/Ext4Volume.h"
#include "personalise/LinuxConfigFiles.h"
#include "personalise/NetworkValues.h"
#include "personalise/PartitionAccess.h"
#include "personalise/Personaliser.h"

#include <cstring>
#include <random>

namespace obrix {

namespace {

using Outcome = PersonaliseResult::Outcome;

// 1 MiB (1048576 bytes), the limit for configuration files read into memory. Ext4Volume::read()
// gives nothing for a larger file, the same as for a missing one.
constexpr std::size_t kConfigMax = 1 << 20;

// One change to the restored system, planned before any is made.
struct LinuxChange {
    // Changes are carried out in list order, so a directory has to be listed before what goes into
    // it. `mode` reaches the volume only for Write, and there it counts only when the file is new.
    enum class Action { MakeDirectory, Write, Remove, Link } action;
    std::string path;
    std::string data; // the content, or the target of a link
    unsigned mode = 0644;
};

// Makes a random (version 4) UUID in its usual text form, used to name the NetworkManager
// connection.
std::string randomUuid() {
    std::random_device rd;
    unsigned char b[16];
    for (auto& x : b)
        x = static_cast<unsigned char>(rd());
    // The version and variant bits are fixed by the UUID format: a random 0xB7 in byte 6 becomes
    // 0x47, and 0xFF in byte 8 becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36
        // characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            s += '-';
        s += hex[b[i] >> 4];
        s += hex[b[i] & 15];
    }
    return s;
}

// Takes the system's display name from the text of os-release, preferring PRETTY_NAME over NAME;
// "Linux" stands in when neither is found.
std::string osName(const std::string& osRelease) {
    for (const char* key : {"PRETTY_NAME=", "NAME="}) {
        const auto at = osRelease.find(key);
        // The key must open a line, since "NAME=" is also the tail of other keys.
        if (at == std::string::npos || (at && osRelease[at - 1] != '\n'))
            continue;
        std::string v = osRelease.substr(at + std::strlen(key));
        v = v.substr(0, v.find('\n'));
        // A value that starts with a quote loses its first and last character: "Some Linux" in
        // quotes comes out bare.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\''))
            v = v.substr(1, v.size() - 2);
        return v;
    }
    return "Linux";
}

// Keeps no state between calls: the planning methods only read the volume and add to a list of
// changes, and personalise() carries that list out. A new kind of change therefore belongs in the
// plan, where it is counted against the free space before anything is written.
class LinuxPersonaliser final : public SystemPersonaliser {
public:
    std::string_view kind() const override { return "Linux"; }
    PersonaliseResult personalise(const PartitionLocation& partition,
                                  const ComputerSettings& settings) override;

private:
    // The network part; `note` says why TCP/IP is left as restored.
    void planNetwork(const Ext4Volume& v, const ComputerSettings& s,
                     std::vector<LinuxChange>& changes, std::string& note);
    std::vector<LinuxChange> plan(const Ext4Volume& v, const ComputerSettings& s,
                                  std::string& note);
    void planHostKeyUnit(const Ext4Volume& v, std::vector<LinuxChange>& changes);
};

constexpr const char* kHostKeyUnit = "obrix-ssh-host-keys.service";
// The condition lets the unit run only while the ed25519 key is missing, so later starts skip it.
// "ssh-keygen -A" makes the default key types that are missing, and oneshot with Before= holds the
// SSH service back until they exist.
constexpr const char* kHostKeyUnitText =
    "# Makes this computer's own SSH host keys at its first start; the keys of\n"
    "# the image it was cloned from were removed.\n"
    "[Unit]\nDescription=Make the SSH host keys of this computer\n"
    "Before=ssh.service sshd.service\n"
    "ConditionPathExists=!/etc/ssh/ssh_host_ed25519_key\n\n"
    "[Service]\nType=oneshot\nExecStart=/usr/bin/ssh-keygen -A\n\n"
    "[Install]\nWantedBy=multi-user.target\n";

// Systems that make missing host keys themselves at start-up (a keygen unit
// of their own) need nothing; for the others, a systemd system with
// ssh-keygen gets a unit that makes them once.
void LinuxPersonaliser::planHostKeyUnit(const Ext4Volume& v, std::vector<LinuxChange>& changes) {
    using K = Ext4Volume::Kind;
    for (const char* own :
         {"usr/lib/systemd/system/sshd-keygen@.service", "lib/systemd/system/sshd-keygen@.service",
          "usr/lib/systemd/system/sshd-keygen.service",
          "usr/lib/systemd/system/ssh-keygen.service"})
        if (v.kind(own) != K::Missing)
            return;
    // The link below needs the wants directory, and no MakeDirectory is planned for it here.
    if (v.kind("usr/bin/ssh-keygen") == K::Missing ||
        v.kind("etc/systemd/system/multi-user.target.wants") != K::Directory)
        return;
    const std::string unit = std::string("etc/systemd/system/") + kHostKeyUnit;
    const std::string wants =
        std::string("etc/systemd/system/multi-user.target.wants/") + kHostKeyUnit;
    changes.push_back({LinuxChange::Action::Write, unit, kHostKeyUnitText, 0644});
    // A link in multi-user.target.wants is what enabling a unit amounts to. Its target starts with
    // a slash because the restored system reads it from its own root. An existing link stays,
    // since makeLink(), unlike write(), does not replace one.
    if (v.kind(wants) == K::Missing)
        changes.push_back({LinuxChange::Action::Link, wants, "/" + unit, 0});
}

// Picks one network manager and plans for that alone, in the order NetworkManager,
// systemd-networkd, ifupdown. Where the first two are both enabled, only NetworkManager gets a
// profile. Call it only when TCP/IP is to change, because the profiles treat everything but Static
// as DHCP.
void LinuxPersonaliser::planNetwork(const Ext4Volume& v, const ComputerSettings& s,
                                    std::vector<LinuxChange>& changes, std::string& note) {
    using K = Ext4Volume::Kind;
    // kind() does not follow a link at the end, so the enabling link counts even though its
    // absolute target lies in the restored system.
    auto enabled = [&](const char* unit) {
        return v.kind(std::string("etc/systemd/system/multi-user.target.wants/") + unit) !=
               K::Missing;
    };
    // Looks in both places because some systems keep /sbin apart from /usr/sbin.
    auto installed = [&](const char* program) {
        return v.kind(std::string("usr/sbin/") + program) != K::Missing ||
               v.kind(std::string("sbin/") + program) != K::Missing;
    };
    // Plans the missing levels from the top down, as makeDirectory() makes one level at a time.
    // For "etc/NetworkManager/system-connections" it tests "etc", then "etc/NetworkManager", then
    // the whole path.
    auto makeDirectories = [&](const std::string& path) {
        for (std::size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
            if (v.kind(path.substr(0, at)) == K::Missing)
                changes.push_back(
                    {LinuxChange::Action::MakeDirectory, path.substr(0, at), "", 0755});
        if (v.kind(path) == K::Missing)
            changes.push_back({LinuxChange::Action::MakeDirectory, path, "", 0755});
    };
    if (installed("NetworkManager") && enabled("NetworkManager.service")) {
        makeDirectories("etc/NetworkManager/system-connections");
        // NetworkManager ignores a profile that others may read.
        changes.push_back({LinuxChange::Action::Write,
                           "etc/NetworkManager/system-connections/obrix.nmconnection",
                           networkManagerProfile(s, randomUuid()), 0600});
        return;
    }
    if (enabled("systemd-networkd.service")) {
        makeDirectories("etc/systemd/network");
        // The first matching profile in name order wins.
        changes.push_back({LinuxChange::Action::Write, "etc/systemd/network/00-obrix.network",
                           networkdProfile(s), 0644});
        return;
    }
    if (installed("ifup")) {
        if (auto old = v.read("etc/network/interfaces", kConfigMax)) {
            // The edit gives nothing when the file sets up no card but the loopback; the file is
            // then left alone and the note says so. When the file cannot be read at all, control
            // falls through to the general note at the end.
            if (auto edited = editInterfacesFile(*old, s)) {
                changes.push_back(
                    {LinuxChange::Action::Write, "etc/network/interfaces", *edited, 0644});
                return;
            }
            note = "TCP/IP not set: no card in /etc/network/interfaces";
            return;
        }
    }
    note = "TCP/IP not set: no network manager found";
}

// Lists all changes from the image as it is, without writing. Host name and TCP/IP depend on the
// settings; the machine identity and the SSH host keys are renewed in any case, as clones must not
// share them.
std::vector<LinuxChange> LinuxPersonaliser::plan(const Ext4Volume& v, const ComputerSettings& s,
                                                 std::string& note) {
    std::vector<LinuxChange> changes;
    if (!s.hostName.empty()) {
        // The old name is read now, since editHostsFile() needs it to find the image's entries and
        // the planned write will replace it. The cut at the first white space removes the newline.
        std::string old = v.read("etc/hostname", 4096).value_or("");
        old = old.substr(0, old.find_first_of(" \t\r\n"));
        // Only the short name goes here; the full name with the DNS domain is found through the
        // hosts line.
        changes.push_back(
            {LinuxChange::Action::Write, "etc/hostname", shortHostName(s) + "\n", 0644});
        changes.push_back({LinuxChange::Action::Write, "etc/hosts",
                           editHostsFile(v.read("etc/hosts", kConfigMax).value_or(""), old, s),
                           0644});
    }
    if (s.tcpIp != ComputerSettings::TcpIp::Unchanged)
        planNetwork(v, s, changes, note);
    // An empty identity file: systemd makes a new identity at the first start.
    changes.push_back({LinuxChange::Action::Write, "etc/machine-id", "", 0444});
    // Only a file of its own holds a second copy of the old identity. A link, usually to
    // /etc/machine-id, is left and so leads to the new one.
    if (v.kind("var/lib/dbus/machine-id") == Ext4Volume::Kind::File)
        changes.push_back({LinuxChange::Action::Remove, "var/lib/dbus/machine-id", "", 0});
    bool removedKeys = false;
    for (const auto& name : v.list("etc/ssh"))
        if (name.rfind("ssh_host_", 0) == 0) {
            // The prefix covers private and public halves, such as ssh_host_rsa_key and
            // ssh_host_rsa_key.pub.
            changes.push_back({LinuxChange::Action::Remove, "etc/ssh/" + name, "", 0});
            removedKeys = true;
        }
    // An image without host keys gets no unit, since nothing was taken from it.
    if (removedKeys)
        planHostKeyUnit(v, changes);
    return changes;
}

// Works in two passes: a read-only probe recognises the system, checks the settings and makes the
// plan, then a second, writable open carries it out. NotRecognised means the partition holds no
// Linux root; once etc/os-release is found, a problem is reported as Failed.
PersonaliseResult LinuxPersonaliser::personalise(const PartitionLocation& partition,
                                                 const ComputerSettings& settings) {
    std::string why;
    std::vector<LinuxChange> changes;
    std::string note, system;
    {
        // The block ends the probe's life before the writable open, so two handles with their own
        // cached state never exist side by side. The plan and the name are kept outside it.
        Ext4Volume probe;
        if (!probe.open(partition, false, &why))
            return PersonaliseResult::make(Outcome::NotRecognised,
                                           "no ext4 file system (" + why + ")");
        const auto osRelease = probe.read("etc/os-release", 65536);
        if (!osRelease)
            return PersonaliseResult::make(Outcome::NotRecognised, "ext4 without etc/os-release");
        system = osName(*osRelease);
        if (!settings.hostName.empty() && !isDnsName(settings.hostName))
            return PersonaliseResult::make(Outcome::Failed, "host name \"" + settings.hostName +
                                                                "\" is not a valid host name");
        // The values are checked before planning because the text builders insert them unchecked.
        if (auto problem = tcpIpProblem(settings))
            return PersonaliseResult::make(Outcome::Failed, *problem);
        if (auto problem = probe.writeProblem())
            return PersonaliseResult::make(Outcome::Failed, *problem);
        changes = plan(probe, settings, note);
    }
    if (auto problem = partitionWriteProblem(partition))
        return PersonaliseResult::make(Outcome::Failed, *problem);

    Ext4Volume volume;
    if (!volume.open(partition, true, &why))
        return PersonaliseResult::make(Outcome::Failed, "cannot open for writing: " + why);
    // Everything must fit before anything is written: a full file system is
    // refused whole instead of left half-personalised.
    std::uint64_t blocks = 0, inodes = 0;
    for (const auto& c : changes) {
        // An upper estimate: the data rounded up to whole blocks, plus 2 for directory or extent
        // growth. With 4096-byte blocks, 5000 bytes need (5000 + 4095) / 4096 = 2, so 4 are
        // counted. Blocks freed by a rewrite or a removal are not credited.
        blocks += (c.data.size() + volume.blockSize() - 1) / volume.blockSize() + 2;
        inodes += c.action == LinuxChange::Action::Remove ? 0 : 1;
    }
    // Eight more blocks are asked for as a reserve. Returning here leaves the file system as it
    // was, since no change has been made yet.
    if (volume.freeBlocks() < blocks + 8 || volume.freeInodes() < inodes)
        return PersonaliseResult::make(
            Outcome::Failed, "file system full: " + std::to_string(volume.freeBlocks()) +
                                 " blocks free, " + std::to_string(blocks + 8) + " needed");
    PersonaliseResult result;
    // Goes strictly in plan order and stops at the first failure, because later changes may rest
    // on earlier ones.
    for (const auto& c : changes) {
        bool ok = true;
        switch (c.action) {
        case LinuxChange::Action::MakeDirectory:
            ok = volume.makeDirectory(c.path, &why);
            break;
        case LinuxChange::Action::Write:
            ok = volume.write(c.path, c.data, c.mode, &why);
            break;
        case LinuxChange::Action::Remove:
            ok = volume.remove(c.path, &why);
            break;
        case LinuxChange::Action::Link:
            ok = volume.makeLink(c.path, c.data, &why);
            break;
        }
        // Space and values were checked first, so this is an I/O fault; the
        // volume is dropped without writing its bitmaps or superblock.
        if (!ok)
            return PersonaliseResult::make(Outcome::Failed, why);
        result.changed.push_back("/" + c.path);
    }
    // The explicit close is what writes the bitmaps and superblock; the destructor only frees
    // memory. Success may be reported only after it has worked.
    if (!volume.close(&why))
        return PersonaliseResult::make(Outcome::Failed, "cannot write the file system: " + why);
    // make() returns a fresh result that replaces the old one, so the list of changed paths is
    // moved out first and put back after.
    auto changed = std::move(result.changed);
    result = PersonaliseResult::make(Outcome::Personalised, system);
    result.changed = std::move(changed);
    // Network settings that could not be applied do not fail the whole run; the note tells what
    // was left as restored.
    if (!note.empty())
        result.statusText = "Personalised; " + note;
    return result;
}

} // namespace

// The class is local to this file, so callers get it through this function and own the object.
std::unique_ptr<SystemPersonaliser> makeLinuxPersonaliser() {
    return std::make_unique<LinuxPersonaliser>();
}

} // namespace obrix
