#include "ClientNetwork.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace obrix::client {

std::optional<NodeAddress> parseMac(std::string_view text) {
    NodeAddress node{};
    for (std::size_t i = 0; i < node.size(); ++i) {
        if (text.size() < 2)
            return std::nullopt;
        unsigned v = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + 2, v, 16);
        if (ec != std::errc() || p != text.data() + 2)
            return std::nullopt;
        node[i] = static_cast<std::uint8_t>(v);
        text.remove_prefix(2);
        if (i + 1 < node.size()) {
            if (text.empty() || (text[0] != ':' && text[0] != '-'))
                return std::nullopt;
            text.remove_prefix(1);
        }
    }
    if (!text.empty())
        return std::nullopt;
    return node;
}

std::string formatMac(const NodeAddress& mac) {
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return buf;
}

std::string formatIpv4(const Ipv4& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

std::optional<InterfaceInfo> readInterface(const std::string& name, std::string* error) {
    InterfaceInfo info;
    info.name = name;
    if (name.empty() || name.size() >= IFNAMSIZ) {
        if (error)
            *error = "no such interface: " + name;
        return std::nullopt;
    }
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error)
            *error = std::strerror(errno);
        return std::nullopt;
    }
    ifreq req{};
    std::memcpy(req.ifr_name, name.c_str(), name.size());
    const bool haveMac = ::ioctl(fd, SIOCGIFHWADDR, &req) == 0;
    const int why = errno;
    ::close(fd);
    if (!haveMac) {
        if (error)
            *error = name + ": " + std::strerror(why);
        return std::nullopt;
    }
    std::memcpy(info.mac.data(), req.ifr_hwaddr.sa_data, info.mac.size());

    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        if (error)
            *error = std::strerror(errno);
        return std::nullopt;
    }
    bool found = false;
    for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || name != a->ifa_name)
            continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        const auto* mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask);
        std::uint32_t addr = ntohl(in->sin_addr.s_addr);
        std::uint32_t m = mask ? ntohl(mask->sin_addr.s_addr) : 0xFFFFFFFFu;
        std::uint32_t bcast = addr | ~m;
        for (int i = 0; i < 4; ++i) {
            info.address[i] = static_cast<std::uint8_t>(addr >> (24 - 8 * i));
            info.broadcast[i] = static_cast<std::uint8_t>(bcast >> (24 - 8 * i));
        }
        info.prefix = static_cast<std::uint8_t>(__builtin_popcount(m));
        found = true;
    }
    ::freeifaddrs(list);
    if (!found) {
        if (error)
            *error = name + ": no IPv4 address";
        return std::nullopt;
    }
    return info;
}

} // namespace obrix::client
