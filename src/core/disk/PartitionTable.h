#pragma once

#include "disk/DiskFile.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace obrix::disk {

// One partition of an MBR disk. Blocks of 512 bytes, from the disk's start.
struct MbrPartition {
    int slot = 0;           // primaries: the MBR entry 0-3; logicals: 0 (the EBR's first entry)
    bool logical = false;   // inside the extended partition
    bool container = false; // the extended partition itself
    std::uint8_t systemId = 0;
    bool bootable = false;
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    std::uint64_t ebr = 0; // logicals: the block of their extended boot record
};

struct MbrDisk {
    std::uint64_t sizeBlocks = 0;
    std::vector<MbrPartition> partitions; // primaries by start, then logicals in chain order
};

// Reads the partition table. Only MBR (DOS) tables are taken; a GPT disk, a
// disk without a table and a table that contradicts itself are refused with
// a message that says so.
std::optional<MbrDisk> readPartitionTable(const std::string& path, const DiskFile& disk,
                                          std::string* error);

bool isExtendedType(std::uint8_t systemId);

// One 16-byte table entry.
struct TableEntry {
    std::uint8_t systemId = 0;
    bool bootable = false;
    std::uint64_t start = 0; // as stored: relative where the table says so
    std::uint64_t size = 0;
    std::uint64_t absoluteStart = 0; // for the CHS fields
};

// Writes four entries and the signature into a table sector, keeping the
// boot code and the disk signature before them. CHS fields follow the
// geometry; addresses beyond it get the usual 1023/254/63.
void writeTableEntries(std::uint8_t* sector, const std::array<TableEntry, 4>& entries,
                       unsigned heads, unsigned sectorsPerTrack);

} // namespace obrix::disk
