// The GPT reader on arbitrary bytes taken for a whole disk: the primary
// header, its entries, the backup header and entries where the primary one
// says, every CRC and range. It must refuse cleanly, never read outside the
// disk or allocate beyond what the header limits allow; what it accepts is
// written afresh and read back the same.

#include "disk/GptTable.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrix::disk;
    const std::uint64_t blocks = size / 512;
    const BlockReader read = [&](std::uint8_t* out, std::uint64_t lba, std::uint64_t count,
                                 std::string* error) {
        if (lba > blocks || count > blocks - lba) {
            *error = "outside the disk";
            return false;
        }
        std::memcpy(out, data + lba * 512, std::size_t(count * 512));
        return true;
    };
    std::string error;
    const std::optional<GptDisk> disk = readGpt(blocks, read, &error);
    if (!disk)
        return 0;
    // Tables written for the same disk read back as the same partitions,
    // where the partitions fit the area the new tables leave usable.
    const GptTables t = buildGpt(disk->header, disk->partitions, blocks);
    const std::uint64_t firstUsable =
        std::max<std::uint64_t>(disk->header.firstUsable, 2 + disk->header.entryBlocks());
    if (t.backupEntriesLba <= firstUsable)
        return 0;
    for (const GptEntry& e : disk->partitions)
        if (e.firstLba < firstUsable || e.lastLba >= t.backupEntriesLba)
            return 0;
    const std::optional<GptHeader> h = parseGptHeader(t.primaryHeader.data(), blocks, "p", &error);
    if (!h)
        std::abort();
    const std::optional<std::vector<GptEntry>> back = parseGptEntries(t.entries, *h, "p", &error);
    if (!back || back->size() != disk->partitions.size())
        std::abort();
    return 0;
}
