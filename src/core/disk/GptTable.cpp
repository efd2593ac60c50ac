/*
 * Decodes a GUID partition table from raw 512-byte blocks into checked structures, and encodes one
 * again for a disk of a given length. Reading goes through a caller's block reader in a fixed
 * order, primary header and entries, then backup header and entries, because each step uses
 * positions and sizes that the header check before it has accepted. Building fills the entry array
 * first, then takes its CRC, then writes the two headers that carry that CRC. The functions share
 * no state.
 */
#include "disk/GptTable.h"

#include "disk/LittleEndian.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace obrix::disk {

namespace {

constexpr std::uint8_t kGptSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};

// zlib takes the length as a uInt, so a long buffer goes in pieces of at most 1 GiB, with the
// running CRC carried from one to the next.
std::uint32_t gptCrc(const std::uint8_t* data, std::size_t n) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (n > 0) {
        const std::size_t part = std::min<std::size_t>(n, 1u << 30);
        crc = crc32(crc, data, static_cast<uInt>(part));
        data += part;
        n -= part;
    }
    return std::uint32_t(crc);
}

// Shifting puts the low byte first whatever the host's byte order, and p needs no alignment:
// 0x00010000 becomes 00 00 01 00.
void gptPut32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

void gptPut64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

bool gptRefuse(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
    return false;
}

bool isZeroGuid(const Guid& g) {
    return std::all_of(g.begin(), g.end(), [](std::uint8_t b) { return b == 0; });
}

// The three positions come from the arguments, not from h, so one GptHeader serves both copies.
// The revision and headerSize in h are not used either: the header is written as 92 bytes.
void encodeHeader(const GptHeader& h, std::uint64_t current, std::uint64_t backup,
                  std::uint64_t entriesLba, std::uint8_t* b) {
    std::memset(b, 0, 512);
    std::memcpy(b, kGptSignature, 8);
    gptPut32(b + 8, 0x00010000);
    gptPut32(b + 12, 92);
    gptPut64(b + 24, current);
    gptPut64(b + 32, backup);
    gptPut64(b + 40, h.firstUsable);
    gptPut64(b + 48, h.lastUsable);
    std::memcpy(b + 56, h.diskGuid.data(), 16);
    gptPut64(b + 72, entriesLba);
    gptPut32(b + 80, h.entryCount);
    gptPut32(b + 84, h.entrySize);
    gptPut32(b + 88, h.entriesCrc);
    // Comes last: the CRC covers the 92 bytes with its own field still zero from the memset, so a
    // field written later would make it wrong.
    gptPut32(b + 16, gptCrc(b, 92));
}

} // namespace

std::optional<GptHeader> parseGptHeader(const std::uint8_t* b, std::uint64_t diskBlocks,
                                        const char* where, std::string* error) {
    const std::string name = std::string("the ") + where + " GPT header";
    if (std::memcmp(b, kGptSignature, 8) != 0) {
        gptRefuse(error, name + " is missing (no \"EFI PART\" signature)");
        return std::nullopt;
    }
    GptHeader h;
    h.revision = le32(b + 8);
    h.headerSize = le32(b + 12);
    // Checked before the copy below, which puts headerSize bytes into a 512-byte buffer. The lower
    // bound takes in the last field read here, entriesCrc at bytes 88 to 91.
    if (h.headerSize < 92 || h.headerSize > 512) {
        gptRefuse(error, name + " has an invalid size of " + std::to_string(h.headerSize));
        return std::nullopt;
    }
    std::uint8_t copy[512];
    std::memcpy(copy, b, h.headerSize);
    gptPut32(copy + 16, 0);
    if (gptCrc(copy, h.headerSize) != le32(b + 16)) {
        gptRefuse(error, name + " has a wrong CRC");
        return std::nullopt;
    }
    h.currentLba = le64(b + 24);
    h.backupLba = le64(b + 32);
    h.firstUsable = le64(b + 40);
    h.lastUsable = le64(b + 48);
    std::memcpy(h.diskGuid.data(), b + 56, 16);
    h.entriesLba = le64(b + 72);
    h.entryCount = le32(b + 80);
    h.entrySize = le32(b + 84);
    h.entriesCrc = le32(b + 88);
    // parseGptEntries reads 16 + 16 + 3 * 8 + 72 = 128 bytes of an entry, hence the lower bound.
    // The upper ones keep the array that readGpt allocates to 1024 * 4096 bytes, or 4 MiB.
    if (h.entrySize < 128 || h.entrySize > 4096 || h.entrySize % 8 != 0 || h.entryCount == 0 ||
        h.entryCount > kGptMaxEntries) {
        gptRefuse(error, name + " describes an entry array this program does not take (" +
                             std::to_string(h.entryCount) + " entries of " +
                             std::to_string(h.entrySize) + " bytes)");
        return std::nullopt;
    }
    const std::uint64_t entryBlocks = h.entryBlocks();
    // Block 0 is the MBR and block 1 the primary header, so neither may be usable or hold entries.
    // The end of the array is exclusive: 128 entries of 128 bytes from block 2 end at 34, which a
    // firstUsable of 34 allows.
    if (h.currentLba >= diskBlocks || h.backupLba >= diskBlocks || h.firstUsable < 2 ||
        h.firstUsable > h.lastUsable || h.lastUsable >= diskBlocks || h.entriesLba < 2 ||
        h.entriesLba + entryBlocks > diskBlocks ||
        // The entry array lies outside the usable area.
        (h.entriesLba + entryBlocks > h.firstUsable && h.entriesLba <= h.lastUsable)) {
        gptRefuse(error, name + " gives positions outside the disk of " +
                             std::to_string(diskBlocks) + " blocks");
        return std::nullopt;
    }
    return h;
}

std::optional<std::vector<GptEntry>> parseGptEntries(const std::vector<std::uint8_t>& bytes,
                                                     const GptHeader& h, const char* where,
                                                     std::string* error) {
    const std::string name = std::string("the ") + where + " GPT partition entries";
    // The buffer is whole blocks, but the CRC covers just the entries: 5 entries of 128 bytes use
    // 640 bytes of a 1,024-byte buffer.
    const std::uint64_t used = std::uint64_t(h.entryCount) * h.entrySize;
    if (bytes.size() < used) {
        gptRefuse(error, name + " are cut short");
        return std::nullopt;
    }
    if (gptCrc(bytes.data(), std::size_t(used)) != h.entriesCrc) {
        gptRefuse(error, name + " have a wrong CRC");
        return std::nullopt;
    }
    std::vector<GptEntry> out;
    for (std::uint32_t i = 0; i < h.entryCount; ++i) {
        const std::uint8_t* e = bytes.data() + std::size_t(i) * h.entrySize;
        GptEntry g;
        g.index = i;
        std::memcpy(g.typeGuid.data(), e, 16);
        // Unused entries are dropped before the range check, which their zero positions would
        // fail. The index of the others still counts the gaps.
        if (isZeroGuid(g.typeGuid))
            continue;
        std::memcpy(g.uniqueGuid.data(), e + 16, 16);
        g.firstLba = le64(e + 32);
        g.lastLba = le64(e + 40);
        g.attributes = le64(e + 48);
        std::memcpy(g.name.data(), e + 56, 72);
        if (g.firstLba < h.firstUsable || g.lastLba < g.firstLba || g.lastLba > h.lastUsable) {
            gptRefuse(error, name + ": partition " + std::to_string(i + 1) +
                                 " lies outside the usable area");
            return std::nullopt;
        }
        out.push_back(g);
    }
    // Once sorted by first block, comparing neighbours is enough to find an overlap. lastLba is
    // inclusive, so a partition starting on the previous one's last block counts as overlapping.
    std::sort(out.begin(), out.end(),
              [](const GptEntry& a, const GptEntry& b) { return a.firstLba < b.firstLba; });
    for (std::size_t k = 1; k < out.size(); ++k)
        if (out[k].firstLba <= out[k - 1].lastLba) {
            gptRefuse(error, name + ": partitions " + std::to_string(out[k - 1].index + 1) +
                                 " and " + std::to_string(out[k].index + 1) + " overlap");
            return std::nullopt;
        }
    return out;
}

std::optional<GptDisk> readGpt(std::uint64_t diskBlocks, const BlockReader& read,
                               std::string* error) {
    // With 128 entries of 128 bytes the tables take 34 blocks in front and 33 at the end, so 68
    // blocks leave one usable.
    if (diskBlocks < 68) {
        gptRefuse(error, "the disk is too small to hold a GPT");
        return std::nullopt;
    }
    std::uint8_t block[512];
    if (!read(block, 1, 1, error))
        return std::nullopt;
    const std::optional<GptHeader> primary = parseGptHeader(block, diskBlocks, "primary", error);
    if (!primary)
        return std::nullopt;
    if (primary->currentLba != 1) {
        gptRefuse(error, "the primary GPT header does not give its own position");
        return std::nullopt;
    }
    auto readEntries = [&](const GptHeader& h,
                           const char* where) -> std::optional<std::vector<GptEntry>> {
        std::vector<std::uint8_t> bytes(std::size_t(h.entryBlocks() * 512));
        if (!read(bytes.data(), h.entriesLba, h.entryBlocks(), error))
            return std::nullopt;
        return parseGptEntries(bytes, h, where, error);
    };
    std::optional<std::vector<GptEntry>> entries = readEntries(*primary, "primary");
    if (!entries)
        return std::nullopt;

    if (!read(block, primary->backupLba, 1, error))
        return std::nullopt;
    const std::optional<GptHeader> backup = parseGptHeader(block, diskBlocks, "backup", error);
    if (!backup)
        return std::nullopt;
    const GptHeader& p = *primary;
    const GptHeader& b = *backup;
    // The two copies name each other, so their positions are compared crosswise. entriesLba is
    // left out because each copy has its own array.
    if (b.currentLba != p.backupLba || b.backupLba != p.currentLba ||
        b.firstUsable != p.firstUsable || b.lastUsable != p.lastUsable ||
        b.diskGuid != p.diskGuid || b.entryCount != p.entryCount || b.entrySize != p.entrySize ||
        b.entriesCrc != p.entriesCrc) {
        gptRefuse(error, "the primary and backup GPT headers disagree");
        return std::nullopt;
    }
    // Read just to check it: the decoded list is dropped, and the equal entriesCrc above ties its
    // contents to the primary's.
    const std::optional<std::vector<GptEntry>> backupEntries = readEntries(b, "backup");
    if (!backupEntries)
        return std::nullopt;
    GptDisk disk;
    disk.header = p;
    disk.partitions = std::move(*entries);
    return disk;
}

std::uint64_t gptTrailingBlocks(const GptHeader& h) {
    return h.entryBlocks() + 1;
}

// Positions are taken as given: the caller must have placed the partitions inside the new usable
// range, and diskBlocks must exceed what the tables take, as the subtractions are unsigned.
GptTables buildGpt(const GptHeader& header, const std::vector<GptEntry>& partitions,
                   std::uint64_t diskBlocks) {
    GptTables t;
    GptHeader h = header;
    const std::uint64_t entryBlocks = h.entryBlocks();
    t.entries.assign(std::size_t(entryBlocks * 512), 0);
    for (const GptEntry& g : partitions) {
        if (g.index >= h.entryCount)
            continue;
        std::uint8_t* e = t.entries.data() + std::size_t(g.index) * h.entrySize;
        std::memcpy(e, g.typeGuid.data(), 16);
        std::memcpy(e + 16, g.uniqueGuid.data(), 16);
        gptPut64(e + 32, g.firstLba);
        gptPut64(e + 40, g.lastLba);
        gptPut64(e + 48, g.attributes);
        std::memcpy(e + 56, g.name.data(), 72);
    }
    h.entriesCrc = gptCrc(t.entries.data(), std::size_t(h.entryCount) * h.entrySize);
    // On 1,000 blocks with a 32-block array the backup header goes to 999, its entries to 967
    // through 998, and lastUsable becomes 966.
    t.backupHeaderLba = diskBlocks - 1;
    t.backupEntriesLba = diskBlocks - 1 - entryBlocks;
    t.primaryEntriesLba = 2;
    h.firstUsable = std::max<std::uint64_t>(h.firstUsable, 2 + entryBlocks);
    h.lastUsable = t.backupEntriesLba - 1;
    encodeHeader(h, 1, t.backupHeaderLba, t.primaryEntriesLba, t.primaryHeader.data());
    encodeHeader(h, t.backupHeaderLba, 1, t.backupEntriesLba, t.backupHeader.data());
    return t;
}

// Touches bytes 446 to 511 alone, which is how the boot code and disk signature before them
// survive.
void writeProtectiveMbr(std::uint8_t* boot, std::uint64_t diskBlocks) {
    std::memset(boot + 446, 0, 64);
    std::uint8_t* e = boot + 446;
    e[1] = 0x00; // CHS of block 1: cylinder 0, head 0, sector 2
    e[2] = 0x02;
    e[3] = 0x00;
    e[4] = 0xEE;
    e[5] = 0xFF;
    e[6] = 0xFF;
    e[7] = 0xFF;
    gptPut32(e + 8, 1);
    gptPut32(e + 12, std::uint32_t(std::min<std::uint64_t>(diskBlocks - 1, 0xFFFFFFFFu)));
    boot[510] = 0x55;
    boot[511] = 0xAA;
}

bool hasProtectiveEntry(const std::uint8_t* boot) {
    if (boot[510] != 0x55 || boot[511] != 0xAA)
        return false;
    for (int i = 0; i < 4; ++i)
        if (boot[446 + 16 * i + 4] == 0xEE)
            return true;
    return false;
}

} // namespace obrix::disk
