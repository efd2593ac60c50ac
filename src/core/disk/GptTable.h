#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace obrix::disk {

// The GUID partition table: its header and entry array as they lie on a
// disk of 512-byte blocks. Read and checked field by field (both CRCs, and
// the backup header and entries against the primary ones), and written
// afresh for a target of any size with every CRC recomputed.

using Guid = std::array<std::uint8_t, 16>; // as stored on disk (mixed-endian)

struct GptEntry {
    std::uint32_t index = 0; // position in the entry array
    Guid typeGuid{};
    Guid uniqueGuid{};
    std::uint64_t firstLba = 0;
    std::uint64_t lastLba = 0; // inclusive
    std::uint64_t attributes = 0;
    std::array<std::uint8_t, 72> name{}; // UTF-16LE, NUL-padded

    std::uint64_t sizeBlocks() const { return lastLba - firstLba + 1; }
};

struct GptHeader {
    std::uint32_t revision = 0x00010000;
    std::uint32_t headerSize = 92;
    std::uint64_t currentLba = 1;
    std::uint64_t backupLba = 0;
    std::uint64_t firstUsable = 34;
    std::uint64_t lastUsable = 0;
    Guid diskGuid{};
    std::uint64_t entriesLba = 2;
    std::uint32_t entryCount = 128;
    std::uint32_t entrySize = 128;
    std::uint32_t entriesCrc = 0;

    // Blocks the entry array takes.
    std::uint64_t entryBlocks() const {
        return (std::uint64_t(entryCount) * entrySize + 511) / 512;
    }
};

struct GptDisk {
    GptHeader header;                 // the primary one
    std::vector<GptEntry> partitions; // the used entries, by first block
};

// Limits a reader keeps to: at most 1,024 entries of 128 to 4,096 bytes (a
// multiple of 8), a header of 92 to 512 bytes.
constexpr std::uint32_t kGptMaxEntries = 1024;

// Reads `count` blocks from block `lba` into `out`.
using BlockReader =
    std::function<bool(std::uint8_t* out, std::uint64_t lba, std::uint64_t count, std::string*)>;

// One header block: signature, size, CRC and every field's range on a disk
// of `diskBlocks` blocks. `where` ("primary", "backup") names it in messages.
std::optional<GptHeader> parseGptHeader(const std::uint8_t* block, std::uint64_t diskBlocks,
                                        const char* where, std::string* error);

// The entry array of `header` (entryBlocks() * 512 bytes): its CRC, and the
// used entries inside the usable area, not overlapping.
std::optional<std::vector<GptEntry>> parseGptEntries(const std::vector<std::uint8_t>& bytes,
                                                     const GptHeader& header, const char* where,
                                                     std::string* error);

// The whole table of a disk: the primary header and entries, the backup
// header and entries where the primary header says, each checked, and the
// two compared. Refuses with a message saying which part is wrong.
std::optional<GptDisk> readGpt(std::uint64_t diskBlocks, const BlockReader& read,
                               std::string* error);

// The tables of a disk of `diskBlocks` blocks holding `partitions` (entry
// indices below header.entryCount): the primary header (block 1) and entry
// array (from block 2) and the backup ones at the disk's end, every CRC
// computed; `header` gives the disk GUID, entry count and size.
struct GptTables {
    std::array<std::uint8_t, 512> primaryHeader{};
    std::array<std::uint8_t, 512> backupHeader{};
    std::vector<std::uint8_t> entries; // the same array for both copies
    std::uint64_t primaryEntriesLba = 2;
    std::uint64_t backupEntriesLba = 0;
    std::uint64_t backupHeaderLba = 0;
};
GptTables buildGpt(const GptHeader& header, const std::vector<GptEntry>& partitions,
                   std::uint64_t diskBlocks);

// Blocks the tables need at the disk's end (the backup entries and header)
// and first usable block, for an entry array of this shape.
std::uint64_t gptTrailingBlocks(const GptHeader& header);

// The protective MBR: `boot`'s boot code and disk signature kept, one entry
// of type 0xEE over the disk (up to the 32-bit limit), the signature.
void writeProtectiveMbr(std::uint8_t* boot, std::uint64_t diskBlocks);

// Whether a boot sector holds a protective (or hybrid) MBR entry of type 0xEE.
bool hasProtectiveEntry(const std::uint8_t* boot);

} // namespace obrix::disk
