#pragma once

#include "personalise/ComputerSettings.h"

#include <optional>
#include <string>
#include <string_view>

namespace obrix {

// The texts of the files a restored Linux system gets; each takes the file
// as the image has it and returns it as it is to be.

// /etc/hosts: the lines of 127.0.1.1, of the static address and the old
// host name's entries give way to one line for the new name, after the
// localhost line. Other lines stay byte for byte.
std::string editHostsFile(std::string_view hosts, std::string_view oldHostName,
                          const ComputerSettings& settings);

// The host's short name (first label) and its full name with the DNS domain.
std::string shortHostName(const ComputerSettings& settings);
std::string fullHostName(const ComputerSettings& settings);

// A systemd-networkd profile for every wired card.
std::string networkdProfile(const ComputerSettings& settings);
// A NetworkManager keyfile profile for any wired card, preferred over the
// image's own profiles; `uuid` names the connection.
std::string networkManagerProfile(const ComputerSettings& settings, std::string_view uuid);
// /etc/network/interfaces with the first card's stanza replaced; nothing
// when the file configures no card but the loopback.
std::optional<std::string> editInterfacesFile(std::string_view interfaces,
                                              const ComputerSettings& settings);

} // namespace obrix
