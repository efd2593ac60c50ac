#pragma once

#include "MasterOptions.h"

#include "model/IpAddress.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace obrix::master {

// The files a client boots from, as obrix-netboot build makes them.
inline constexpr const char* kBootFiles[] = {"undionly.kpxe", "ipxe.efi", "boot.ipxe", "vmlinuz",
                                             "initrd.img"};

// What the clients' boot server is made of, every part checked: the boot
// files' folder, the interface and its address, the range given to
// computers (none: proxy DHCP beside the network's own DHCP server), and the
// unprivileged owner of the files, as whom dnsmasq serves them.
struct BootServerSettings {
    std::filesystem::path dir; // absolute, without links
    std::string interface;
    IpAddress address;
    IpAddress netmask;
    std::optional<std::pair<IpAddress, IpAddress>> range;
    std::string user;
    std::string group;
};

// Checks --pxe DIR and the options beside it; the reason in `error` when
// something is refused.
std::optional<BootServerSettings> bootServerSettings(const MasterOptions& options,
                                                     std::string* error);

// dnsmasq's configuration for those settings: no DNS, proxy DHCP (or the
// range) with the loader for each firmware, secure TFTP rooted at the folder.
std::string bootServerConfig(const BootServerSettings& settings);

// dnsmasq run as a child of the master, which dies with it: its
// configuration in a private temporary folder that goes when it stops, its
// messages on our standard error.
class BootServer {
public:
    BootServer() = default;
    BootServer(const BootServer&) = delete;
    BootServer& operator=(const BootServer&) = delete;
    ~BootServer();

    // Starts `program` and waits until it serves (it has written its process
    // id, which it does once its sockets are open) or has ended.
    bool start(const BootServerSettings& settings, const std::string& program, std::string* error);
    // Whether it is still running; says once in `log` when it has ended.
    bool checkRunning(std::ostream& log);
    void stop();

private:
    void removeFiles();

    int m_pid = -1;
    std::filesystem::path m_folder;
};

} // namespace obrix::master
