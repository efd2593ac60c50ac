#pragma once

#include "model/IpAddress.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace obrix {

class CSet;
struct CComputer;

// What one computer of a set gets written into its restored system. Texts
// are UTF-8 without control characters; an empty text is a setting left as
// the image has it.
struct ComputerSettings {
    enum class Membership : std::uint8_t { Unchanged = 0, Workgroup = 1, Domain = 2 };
    enum class TcpIp : std::uint8_t { Unchanged = 0, Dhcp = 1, Static = 2 };

    std::string computerName; // up to 15 characters; empty: name unchanged
    std::string hostName;     // TCP/IP host name, up to 63 characters
    Membership membership = Membership::Unchanged;
    std::string memberOf; // the workgroup or domain
    TcpIp tcpIp = TcpIp::Unchanged;
    IpAddress address; // static only
    IpAddress netmask;
    IpAddress gateway;              // 0.0.0.0: none
    std::array<IpAddress, 3> dns{}; // 0.0.0.0: none; also with DHCP
    std::array<IpAddress, 2> wins{};
    std::string dnsDomain;    // static only
    std::string owner;        // registered owner; licensing only
    std::string organisation; // registered organisation
    std::string productKey;

    static constexpr std::size_t kMaxComputerName = 15;
    static constexpr std::size_t kMaxText = 63;

    bool operator==(const ComputerSettings&) const = default;
};

// The settings a computer of the set gets, each taken from where the set
// keeps it: name and host name from the computer when the set assigns
// names, workgroup or domain from the set, TCP/IP from the set's choice with
// the computer's own address, owner, organisation and product key from the
// computer when the set's licensing is on. The set's 8-bit texts become
// UTF-8 (a text that is not valid UTF-8 is read as Windows-1252).
ComputerSettings settingsForComputer(const CSet& set, const CComputer& computer);

// The record the master sends in a computer's assignment: version 1, every
// field in turn, little-endian, texts as a u8 length and their bytes.
namespace computer_settings_record {
inline constexpr std::uint8_t kVersion = 1;
// No version-1 record is larger than this (the longest texts, each character in four bytes).
inline constexpr std::size_t kMaxSize = 4096;
} // namespace computer_settings_record

// Nothing, with the reason in `error`, for settings the decoder would refuse
// (a text too long or not clean UTF-8).
std::optional<std::string> encodeComputerSettings(const ComputerSettings& settings,
                                                  std::string* error = nullptr);
// Decodes one record that fills `bytes` exactly; nothing, with the reason in
// `error`, for a record of another version, a field that is too long or cut
// short, text that is not clean UTF-8, an unknown choice or trailing bytes.
std::optional<ComputerSettings> decodeComputerSettings(std::span<const std::uint8_t> bytes,
                                                       std::string* error = nullptr);

// UTF-8 of an 8-bit text: kept when it is valid UTF-8, else read as
// Windows-1252; control characters are dropped.
std::string textToUtf8(std::string_view text);
// Whether a text is valid UTF-8 without control characters (tab included).
bool isCleanUtf8(std::string_view text);

} // namespace obrix
