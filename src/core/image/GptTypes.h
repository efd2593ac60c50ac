#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace obrix {

struct Segment;

// The partition types of GUID partition tables that the console names. A
// GPT partition's segment carries its type GUID and unique GUID in engine
// data B (docs/image-format.md); the disk's root segment carries system ID
// 0xEE.
constexpr std::uint8_t kGptDiskSystemId = 0xEE;

struct GptTypeInfo {
    std::string_view name; // at most 15 characters: a set's type field
    std::uint8_t systemId; // the MBR type byte of the same use
};

// Known types by their GUID as stored on disk; "GPT data" with 0xEE for
// any other.
GptTypeInfo gptTypeOf(const std::array<std::uint8_t, 16>& typeGuid);

// The stored (mixed-endian) form of a GUID's text form
// "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"; all zeros for a malformed text.
std::array<std::uint8_t, 16> gptGuidFromText(std::string_view text);
std::string gptGuidText(const std::array<std::uint8_t, 16>& guid);

bool IsGptDisk(const Segment& root);

// What the console calls a listed segment's type: on a GPT disk the
// partition type's name, elsewhere the content code's name.
std::string PartitionTypeName(const Segment& root, const Segment& s, int code);

} // namespace obrix
