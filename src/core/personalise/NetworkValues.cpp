/*
 * Decides whether names, netmasks and TCP/IP settings are acceptable, from the passed values alone
 * and with no shared state. The checks build on each other: a DNS name is split at its dots into
 * host labels, and tcpIpProblem uses the DNS name and netmask checks. It returns the first problem
 * it meets, so later ones stay unreported until that one is fixed.
 */
#include "personalise/NetworkValues.h"

#include "model/Address.h"

namespace obrix {

bool isHostLabel(std::string_view s) {
    if (s.empty() || s.size() > 63 || s.front() == '-' || s.back() == '-')
        return false;
    for (const char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-'))
            return false;
    return true;
}

bool isDnsName(std::string_view s) {
    if (s.empty() || s.size() > 253)
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = s.find('.', start);
        // An empty piece fails as a label, so "a..b", ".a" and "a." are all refused.
        if (!isHostLabel(s.substr(start, dot == std::string_view::npos ? dot : dot - start)))
            return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

std::optional<int> netmaskPrefix(const IpAddress& mask) {
    const std::uint32_t m = mask.toHostOrder();
    int prefix = 0;
    while (prefix < 32 && (m & (0x80000000u >> prefix)))
        ++prefix;
    const std::uint32_t expected = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
    if (m != expected || prefix == 0)
        return std::nullopt;
    return prefix;
}

std::optional<std::string> tcpIpProblem(const ComputerSettings& s) {
    auto hostOrNone = [](const IpAddress& a) { return a.isZero() || IsHostAddress(a); };
    // The server lists are checked whatever the TCP/IP mode, and a zero entry means no server.
    for (const auto& a : s.dns)
        if (!hostOrNone(a))
            return "DNS server " + FormatAddress(a) + " is not a host address";
    for (const auto& a : s.wins)
        if (!hostOrNone(a))
            return "WINS server " + FormatAddress(a) + " is not a host address";
    if (s.tcpIp != ComputerSettings::TcpIp::Static)
        return std::nullopt;
    if (!IsHostAddress(s.address))
        return "address " +
               (s.address.isZero() ? std::string("0.0.0.0") : FormatAddress(s.address)) +
               " is not a host address";
    const auto prefix = netmaskPrefix(s.netmask);
    if (!prefix)
        return "netmask " +
               (s.netmask.isZero() ? std::string("0.0.0.0") : FormatAddress(s.netmask)) +
               " is not a contiguous mask";
    if (!s.gateway.isZero()) {
        const std::uint32_t m = s.netmask.toHostOrder();
        if (!IsHostAddress(s.gateway) ||
            (s.gateway.toHostOrder() & m) != (s.address.toHostOrder() & m))
            return "gateway " + FormatAddress(s.gateway) + " is not in the network of " +
                   FormatAddress(s.address) + "/" + std::to_string(*prefix);
    }
    if (!s.dnsDomain.empty() && !isDnsName(s.dnsDomain))
        return "DNS domain \"" + s.dnsDomain + "\" is not a DNS name";
    return std::nullopt;
}

} // namespace obrix
