/*
 * Builds the texts of Linux network files from a computer's settings, working on strings alone
 * without touching a disk. The two profile functions write a new file from nothing, while the
 * hosts and interfaces editors go through the image's file line by line and copy what they do not
 * replace. They share the helpers for words, addresses and DNS servers, so an unset (all-zero)
 * server is skipped in the same way in the three network formats. Values are inserted as they are,
 * so the caller must have checked them first.
 */
#include "personalise/LinuxConfigFiles.h"

#include "model/Address.h"
#include "personalise/NetworkValues.h"

#include <sstream>
#include <vector>

namespace obrix {

namespace {

std::vector<std::string> splitWords(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : line) {
        if (c == '#')
            break;
        if (c == ' ' || c == '\t' || c == '\r') {
            if (!word.empty())
                words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is built.
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

// The views point into `text`, which must outlive them. A final newline adds no empty last line:
// "a\nb\n" and "a\nb" both give two lines.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Matches the host alone or followed by a dot: for "pc1" both "pc1" and "pc1.lab" match, while
// "pc10" does not. An empty host matches nothing.
bool namesHost(std::string_view name, std::string_view host) {
    return !host.empty() &&
           (name == host || (name.size() > host.size() && name.substr(0, host.size()) == host &&
                             name[host.size()] == '.'));
}

// A mask for which netmaskPrefix gives no prefix length is written as /32.
std::string cidr(const ComputerSettings& s) {
    return FormatAddress(s.address) + "/" + std::to_string(netmaskPrefix(s.netmask).value_or(32));
}

template <class F> void eachServer(const ComputerSettings& s, F f) {
    for (const auto& a : s.dns)
        if (!a.isZero())
            f(FormatAddress(a));
}

} // namespace

// Without a dot, find gives npos and the whole name is kept; "pc7.lab" gives "pc7".
std::string shortHostName(const ComputerSettings& s) {
    return s.hostName.substr(0, s.hostName.find('.'));
}

// A host name that already has a dot counts as full, so "pc7.lab" does not get the DNS domain
// added a second time.
std::string fullHostName(const ComputerSettings& s) {
    if (s.hostName.find('.') != std::string::npos || s.dnsDomain.empty())
        return s.hostName;
    return s.hostName + "." + s.dnsDomain;
}

std::string editHostsFile(std::string_view hosts, std::string_view oldHostName,
                          const ComputerSettings& s) {
    const bool isStatic = s.tcpIp == ComputerSettings::TcpIp::Static;
    const std::string address = isStatic ? FormatAddress(s.address) : "127.0.1.1";
    const std::string shortName = shortHostName(s), fullName = fullHostName(s);
    const std::string ours =
        address + "\t" + (fullName != shortName ? fullName + " " : std::string()) + shortName;
    std::string oldShort(oldHostName.substr(0, oldHostName.find('.')));
    // An image whose host name was left as "localhost" keeps its loopback names.
    if (oldShort == "localhost")
        oldShort.clear();

    std::string out;
    bool placed = false;
    for (const auto line : splitLines(hosts)) {
        auto words = splitWords(line);
        // Dropping earlier lines for these addresses keeps the host from having two entries, also
        // when the file is edited a second time.
        if (!words.empty() && (words[0] == "127.0.1.1" || words[0] == address))
            continue;
        std::string kept(line);
        if (words.size() > 1 && !oldShort.empty()) {
            std::vector<std::string> names;
            for (std::size_t i = 1; i < words.size(); ++i)
                if (!namesHost(words[i], oldShort))
                    names.push_back(words[i]);
            // The line named nothing but the old host, so it goes as a whole.
            if (names.empty())
                continue;
            if (names.size() + 1 != words.size()) {
                kept = words[0];
                for (const auto& n : names)
                    kept += " " + n;
            }
        }
        out += kept + "\n";
        if (!placed && !words.empty() && words[0] == "127.0.0.1") {
            out += ours + "\n";
            placed = true;
        }
    }
    if (!placed)
        out = ours + "\n" + out;
    return out;
}

// Whatever is not Static is written as DHCP, so this must not be called for Unchanged. The DNS
// servers follow in both cases, one "DNS=" line each, and still belong to the [Network] section.
std::string networkdProfile(const ComputerSettings& s) {
    std::string t = "# This computer's own settings, written after the image was restored.\n"
                    "[Match]\nType=ether\n\n[Network]\n";
    if (s.tcpIp == ComputerSettings::TcpIp::Static) {
        t += "Address=" + cidr(s) + "\n";
        if (!s.gateway.isZero())
            t += "Gateway=" + FormatAddress(s.gateway) + "\n";
        if (!s.dnsDomain.empty())
            t += "Domains=" + s.dnsDomain + "\n";
    } else {
        t += "DHCP=ipv4\n";
    }
    eachServer(s, [&](const std::string& a) { t += "DNS=" + a + "\n"; });
    return t;
}

// As in networkdProfile(), whatever is not Static becomes DHCP. The priority of 100 beats the
// default of 0, which is how this profile wins over those of the image.
std::string networkManagerProfile(const ComputerSettings& s, std::string_view uuid) {
    std::string t = "# This computer's own settings, written after the image was restored.\n"
                    "[connection]\nid=obrix\nuuid=" +
                    std::string(uuid) +
                    "\ntype=ethernet\nautoconnect=true\nautoconnect-priority=100\n\n"
                    "[ethernet]\n\n[ipv4]\n";
    if (s.tcpIp == ComputerSettings::TcpIp::Static) {
        t += "method=manual\naddress1=" + cidr(s);
        if (!s.gateway.isZero())
            t += "," + FormatAddress(s.gateway);
        t += "\n";
        if (!s.dnsDomain.empty())
            t += "dns-search=" + s.dnsDomain + ";\n";
    } else {
        t += "method=auto\n";
    }
    std::string servers;
    eachServer(s, [&](const std::string& a) { servers += a + ";"; });
    // Without ignore-auto-dns, servers offered by DHCP would be used beside the given ones. With
    // no server set, both lines are left out and DHCP supplies them.
    if (!servers.empty())
        t += "dns=" + servers + "\nignore-auto-dns=true\n";
    t += "\n[ipv6]\nmethod=auto\n";
    return t;
}

// Replaces the first "iface <card> inet" stanza other than lo, keeping the card's name, and copies
// later cards and inet6 stanzas unchanged. Of "auto eth0", "iface eth0 inet dhcp", "iface eth0
// inet6 auto", only the second line changes.
std::optional<std::string> editInterfacesFile(std::string_view interfaces,
                                              const ComputerSettings& s) {
    static const char* const kStanzas[] = {"iface",  "mapping", "auto",
                                           "source", "rename",  "source-directory"};
    auto isStanza = [](const std::vector<std::string>& words) {
        if (words.empty())
            return false;
        for (const char* k : kStanzas)
            if (words[0] == k)
                return true;
        // Covers the whole family of "allow-" lines, such as "allow-hotplug".
        return words[0].rfind("allow-", 0) == 0;
    };
    std::string out;
    bool replaced = false, skipping = false;
    for (const auto line : splitLines(interfaces)) {
        const auto words = splitWords(line);
        if (skipping) {
            // Stanzas have no end mark, so the old options are dropped until a word that opens a
            // new stanza. Blank and comment lines in between go with them.
            if (!isStanza(words))
                continue;
            // The line that ends the skipping falls through, since it is a stanza of its own that
            // has to be copied.
            skipping = false;
        }
        if (!replaced && words.size() >= 3 && words[0] == "iface" && words[1] != "lo" &&
            words[2] == "inet") {
            const bool isStatic = s.tcpIp == ComputerSettings::TcpIp::Static;
            out += "iface " + words[1] + " inet " + (isStatic ? "static" : "dhcp") + "\n";
            if (isStatic) {
                out += "\taddress " + cidr(s) + "\n";
                if (!s.gateway.isZero())
                    out += "\tgateway " + FormatAddress(s.gateway) + "\n";
                if (!s.dnsDomain.empty())
                    out += "\tdns-search " + s.dnsDomain + "\n";
            }
            std::string servers;
            eachServer(s, [&](const std::string& a) { servers += " " + a; });
            if (!servers.empty())
                out += "\tdns-nameservers" + servers + "\n";
            replaced = skipping = true;
            continue;
        }
        out += std::string(line) + "\n";
    }
    // Nothing was replaced, so the caller must not write the text back as if the card had been
    // set.
    if (!replaced)
        return std::nullopt;
    return out;
}

} // namespace obrix
