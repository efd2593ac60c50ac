#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace obrix {

// Content-type codes of segments. A listed segment inside a container
// carries its code plus kInContainerOffset in its sizing record.
enum ContentType : std::int16_t {
    kTypeRaw = 0,
    kTypeBootRecord = 1,
    kTypePartitionTable = 2,
    kTypeFat12 = 3,
    kTypeFat16 = 4,
    kTypeVfat = 5,
    kTypeFat32 = 6,
    kTypeNtfs = 7,
    kTypeHpfs = 8,
    kTypeBootManager = 9,
    kTypeSystem = 10,
    kTypeBtwrk = 11,
    kTypeFree = 12,
    kTypeContainer = 13,
    kTypeNetware = 14,
    // Beyond the codes of the console's table: GPT disks and the Linux file
    // systems (docs/image-format.md).
    kTypeGptHeader = 40, // protective MBR, primary GPT header and entries
    kTypeGptBackup = 41, // backup GPT entries and header at the disk's end
    kTypeExtFs = 42,     // ext2/3/4, stored by its block bitmap
    kTypeSwap = 43,      // Linux swap, stored as its header
    kTypeWhole = 44,     // any other file system of a GPT partition, stored whole
};
constexpr int kInContainerOffset = 20;

// Display name of a content code: the table entry for 0 to 28 (short names
// padded to six characters); for 29 to 34, a type inside a container, the
// base name followed by " ext" ("NETWRE ext"); 40 to 44 "GPTHDR", "GPTBAK",
// "EXTFS ", "SWAP  ", "WHOLE "; "Unknown" for anything else.
std::string_view ContentTypeName(int code);

// Whether a segment of this type becomes a partition entry: every code but
// RAW, BOOTRC, PARTAB, FREE, CONTNR, GPTHDR and GPTBAK.
bool IsListedType(int code);

// Codes 3, 4, 5, 6, 11 and 13, 42 (ext, resized by its own tools) and 43
// (swap, made afresh at any size).
bool IsResizableType(int code);

// Whole MB, truncated; 0 becomes 1.
std::int32_t BlocksToMB(std::int64_t blocks);

// "%d MB" up to 900, "%.1f GB" above.
std::string formatSizeMB(std::uint16_t megabytes);
// "%d%%"
std::string formatPercent(int percent);
// "%s (0x%02x)": name and system-ID byte.
std::string formatTypeText(std::string_view name, std::uint8_t systemId);
// "Wed Jan 07 14:03:09 1998\n". Out-of-range day and month numbers show as
// "???" so that a damaged file cannot make the text unsafe to build.
std::string formatCreationTime(const std::array<std::int32_t, 9>& tm);
// The creation date as the set's General page shows it:
// "%a, %b %d, %Y %I:%M %p", at most 63 characters; empty for calendar fields
// out of range.
std::string formatCreationDate(const std::array<std::int32_t, 9>& tm);

} // namespace obrix
