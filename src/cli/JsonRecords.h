#pragma once

#include "base/FixedText.h"
#include "model/IpAddress.h"
#include "model/Uid.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace obrix {
class CSet;
struct CComputer;
struct CImageRef;
struct CPartitionEntry;
struct CStatus;
struct CMasterStatus;
class CJob;
struct CJobIndex;
} // namespace obrix

namespace obrix::cli {

// Records as JSON: every stored field under its record name, uids in their
// 16-digit form, addresses dotted (0.0.0.0 included), reserved bytes as
// lowercase hex, 8-bit texts read as Latin-1.
nlohmann::ordered_json toJson(const CSet& set);
nlohmann::ordered_json toJson(const CComputer& computer);
nlohmann::ordered_json toJson(const CImageRef& image);
nlohmann::ordered_json toJson(const CPartitionEntry& entry);
nlohmann::ordered_json toJson(const CStatus& status);
nlohmann::ordered_json toJson(const CMasterStatus& report);
nlohmann::ordered_json toJson(const CJob& job);
nlohmann::ordered_json toJson(const CJobIndex& entry);

// 8-bit text as UTF-8, each byte taken as its Latin-1 character.
std::string latin1ToUtf8(std::string_view text);
template <std::size_t N> std::string text(const FixedText<N>& t) { return latin1ToUtf8(t.view()); }
std::string hexBytes(std::span<const std::uint8_t> bytes);
// The dotted form of every address, 0.0.0.0 included.
std::string dotted(const IpAddress& address);
std::string dotted(std::span<const std::uint8_t, 4> bytes);

// Prints a JSON document on standard output.
void printJson(const nlohmann::ordered_json& j);

} // namespace obrix::cli
