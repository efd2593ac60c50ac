/*
 * Looks up what the client announces about a network interface: an ioctl gives the hardware
 * address, then getifaddrs gives the first IPv4 address and its mask, from which prefix and
 * broadcast are worked out. Each failure returns nothing and, if the caller passed an error
 * string, fills in the reason.
 */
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

std::string formatIpv4(const Ipv4& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

std::optional<InterfaceInfo> readInterface(const std::string& name, std::string* error) {
    InterfaceInfo info;
    info.name = name;
    // ifr_name holds IFNAMSIZ bytes, so the name must be shorter to leave room for the closing
    // zero, which the zeroed req supplies.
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
    // Saved at once because close may overwrite errno.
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
        // An interface can be listed several times, once per address, and an entry may have no
        // address at all.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || name != a->ifa_name)
            continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        const auto* mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask);
        std::uint32_t addr = ntohl(in->sin_addr.s_addr);
        std::uint32_t m = mask ? ntohl(mask->sin_addr.s_addr) : 0xFFFFFFFFu;
        // Sets all host bits: with a 24-bit mask, a last byte of 10 becomes 255 and prefix is 24.
        // Without a mask, m is all ones, so the broadcast equals the address and prefix is 32.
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
