#include "disk/NtfsVolume.h"

#include "disk/ExtentList.h"
#include "disk/LittleEndian.h"

#include <algorithm>
#include <cstring>

namespace obrix::disk {

namespace {

template <class T> std::optional<T> refuse(std::string* why, const std::string& text) {
    if (why)
        *why = text;
    return std::nullopt;
}

struct Run {
    std::uint64_t lcn;
    std::uint64_t length;
};

// Data runs of a non-resident attribute: each a header byte (length and
// offset field sizes), the length, and the start relative to the last run.
// Sparse runs (no offset) hold no clusters and are refused here: neither
// $MFT nor $Bitmap is ever sparse.
bool decodeRuns(const std::uint8_t* p, std::size_t n, std::uint64_t clusters,
                std::vector<Run>& out) {
    std::size_t i = 0;
    std::int64_t lcn = 0;
    std::uint64_t total = 0;
    while (i < n) {
        const std::uint8_t h = p[i++];
        if (h == 0)
            return true;
        const unsigned lenBytes = h & 0x0F, offBytes = h >> 4;
        if (lenBytes == 0 || lenBytes > 8 || offBytes == 0 || offBytes > 8 ||
            i + lenBytes + offBytes > n)
            return false;
        std::uint64_t length = 0;
        for (unsigned k = 0; k < lenBytes; ++k)
            length |= std::uint64_t(p[i + k]) << (8 * k);
        i += lenBytes;
        std::uint64_t raw = 0;
        for (unsigned k = 0; k < offBytes; ++k)
            raw |= std::uint64_t(p[i + k]) << (8 * k);
        if (offBytes < 8 && (raw >> (8 * offBytes - 1)) & 1)
            raw |= ~std::uint64_t(0) << (8 * offBytes);
        i += offBytes;
        // Added without overflow: a sum past the top wraps negative and is refused.
        lcn = static_cast<std::int64_t>(std::uint64_t(lcn) + raw);
        if (lcn < 0 || length == 0 || std::uint64_t(lcn) >= clusters ||
            length > clusters - std::uint64_t(lcn) || out.size() > 65536)
            return false;
        // A file holds no more clusters than the volume: runs that cover it
        // over and over would make the bitmap check below run for hours.
        total += length;
        if (total > clusters)
            return false;
        out.push_back({std::uint64_t(lcn), length});
    }
    return false;
}

// Applies the update sequence of a file record: the last two bytes of each
// sector hold a check value that the array at the record's offset replaces.
bool fixUp(std::vector<std::uint8_t>& rec, std::uint32_t sectorBytes) {
    if (rec.size() < 48 || std::memcmp(rec.data(), "FILE", 4) != 0)
        return false;
    const std::uint32_t off = le16(&rec[4]), count = le16(&rec[6]);
    if (count < 2 || off + std::size_t(count) * 2 > rec.size() ||
        std::size_t(count - 1) * sectorBytes > rec.size())
        return false;
    for (std::uint32_t k = 1; k < count; ++k) {
        const std::size_t end = std::size_t(k) * sectorBytes - 2;
        if (rec[end] != rec[off] || rec[end + 1] != rec[off + 1])
            return false;
        rec[end] = rec[off + 2 * k];
        rec[end + 1] = rec[off + 2 * k + 1];
    }
    return true;
}

// The flags of a record's $VOLUME_INFORMATION attribute (resident).
std::optional<std::uint16_t> volumeFlags(const std::vector<std::uint8_t>& rec) {
    std::size_t a = le16(&rec[20]);
    while (a + 24 <= rec.size()) {
        const std::uint32_t type = le32(&rec[a]);
        const std::uint32_t len = le32(&rec[a + 4]);
        if (type == 0xFFFFFFFF || len < 24 || a + len > rec.size())
            return std::nullopt;
        if (type == 0x70) {
            if (rec[a + 8] != 0)
                return std::nullopt; // always resident
            const std::uint32_t valueLen = le32(&rec[a + 16]);
            const std::size_t valueOff = le16(&rec[a + 20]);
            if (valueLen < 12 || valueOff + valueLen > len)
                return std::nullopt;
            return le16(&rec[a + valueOff + 10]);
        }
        a += len;
    }
    return std::nullopt;
}

// The unnamed $DATA attribute of a record: its runs and data size.
bool dataRuns(const std::vector<std::uint8_t>& rec, std::uint64_t clusters, std::vector<Run>& runs,
              std::uint64_t& dataSize) {
    std::size_t a = le16(&rec[20]);
    while (a + 16 <= rec.size()) {
        const std::uint32_t type = le32(&rec[a]);
        const std::uint32_t len = le32(&rec[a + 4]);
        if (type == 0xFFFFFFFF)
            return false;
        if (len < 16 || a + len > rec.size())
            return false;
        if (type == 0x80 && rec[a + 9] == 0) { // unnamed
            if (rec[a + 8] == 0 || len < 64)
                return false; // resident: not for the volume's own files
            const std::size_t runOff = le16(&rec[a + 32]);
            dataSize = le64(&rec[a + 48]);
            if (runOff >= len)
                return false;
            return decodeRuns(&rec[a + runOff], len - runOff, clusters, runs);
        }
        a += len;
    }
    return false;
}

} // namespace

std::optional<NtfsLayout> parseNtfsBootSector(const std::uint8_t* bs, std::uint64_t partitionBlocks,
                                              std::string* why) {
    if (std::memcmp(bs + 3, "NTFS    ", 8) != 0 || bs[510] != 0x55 || bs[511] != 0xAA)
        return refuse<NtfsLayout>(why, "no NTFS boot sector");
    NtfsLayout l;
    l.bytesPerSector = le16(bs + 11);
    const std::uint8_t spcCode = bs[13];
    if (l.bytesPerSector < 512 || l.bytesPerSector > 4096 ||
        (l.bytesPerSector & (l.bytesPerSector - 1)))
        return refuse<NtfsLayout>(why, "invalid sector size");
    // Above 0x80 the code is the negated power of two; beyond 2^16 it is refused below.
    const std::uint64_t spc = spcCode <= 0x80       ? spcCode
                              : 256 - spcCode <= 16 ? (std::uint64_t(1) << (256 - spcCode))
                                                    : 0;
    if (spc == 0 || spc > 65536 || (spc & (spc - 1)))
        return refuse<NtfsLayout>(why, "invalid cluster size");
    l.clusterBytes = std::uint32_t(spc * l.bytesPerSector);
    if (l.clusterBytes > (2u << 20))
        return refuse<NtfsLayout>(why, "cluster size above 2 MiB");
    l.totalSectors = le64(bs + 40);
    l.mftCluster = le64(bs + 48);
    const std::int8_t rec = static_cast<std::int8_t>(bs[64]);
    if (rec > 0)
        l.mftRecordBytes = std::uint32_t(rec) * l.clusterBytes;
    else if (rec >= -16 && rec <= -9)
        l.mftRecordBytes = 1u << (-rec);
    if (l.mftRecordBytes < 1024 || l.mftRecordBytes > 65536)
        return refuse<NtfsLayout>(why, "invalid file record size");
    const std::uint64_t volumeBlocks = l.totalSectors * (l.bytesPerSector / 512);
    if (l.totalSectors == 0 || l.totalSectors > partitionBlocks || volumeBlocks > partitionBlocks)
        return refuse<NtfsLayout>(why, "volume larger than its partition");
    l.clusterCount = l.totalSectors / spc;
    if (l.mftCluster >= l.clusterCount)
        return refuse<NtfsLayout>(why, "MFT outside the volume");
    return l;
}

std::optional<NtfsUsage> readNtfsUsage(const DiskFile& disk, std::uint64_t offset,
                                       std::uint64_t partitionBlocks, const NtfsLayout& l,
                                       std::string* why) {
    std::string error;
    auto readRecord = [&](std::uint64_t byteInVolume, std::vector<std::uint8_t>& rec) {
        rec.assign(l.mftRecordBytes, 0);
        return disk.readAt(rec.data(), rec.size(), offset + byteInVolume, &error) &&
               fixUp(rec, l.bytesPerSector);
    };
    std::vector<std::uint8_t> rec;
    if (!readRecord(l.mftCluster * l.clusterBytes, rec))
        return refuse<NtfsUsage>(why, error.empty() ? "damaged $MFT record" : error);
    std::vector<Run> mftRuns;
    std::uint64_t mftSize = 0;
    if (!dataRuns(rec, l.clusterCount, mftRuns, mftSize))
        return refuse<NtfsUsage>(why, "cannot read the $MFT data runs");
    // Records are found through the $MFT's own runs.
    auto recordAt = [&](std::uint64_t number) -> std::optional<std::uint64_t> {
        const std::uint64_t want = number * l.mftRecordBytes;
        std::uint64_t at = 0;
        for (const Run& r : mftRuns) {
            const std::uint64_t bytes = r.length * l.clusterBytes;
            if (want >= at && want < at + bytes)
                return r.lcn * l.clusterBytes + (want - at);
            at += bytes;
        }
        return std::nullopt;
    };
    // Record 3 is $Volume: a volume marked dirty has a check pending, and
    // its bitmap cannot be trusted until the check has run.
    std::optional<std::uint64_t> where = recordAt(3);
    if (!where || !readRecord(*where, rec))
        return refuse<NtfsUsage>(why, "cannot read the $Volume record");
    const std::optional<std::uint16_t> flags = volumeFlags(rec);
    if (!flags)
        return refuse<NtfsUsage>(why, "cannot read the volume information");
    const bool dirty = (*flags & 0x0001) != 0;
    // Record 6 is $Bitmap.
    where = recordAt(6);
    if (!where || !readRecord(*where, rec))
        return refuse<NtfsUsage>(why, "cannot read the $Bitmap record");
    std::vector<Run> bitmapRuns;
    std::uint64_t bitmapSize = 0;
    if (!dataRuns(rec, l.clusterCount, bitmapRuns, bitmapSize))
        return refuse<NtfsUsage>(why, "cannot read the $Bitmap data runs");
    const std::uint64_t needed = (l.clusterCount + 7) / 8;
    if (bitmapSize < needed || bitmapSize > needed + (1u << 20) || bitmapSize > (512u << 20))
        return refuse<NtfsUsage>(why, "$Bitmap of the wrong size");
    std::vector<std::uint8_t> bitmap;
    bitmap.reserve(std::size_t(needed));
    for (const Run& r : bitmapRuns) {
        if (bitmap.size() >= needed)
            break;
        const std::uint64_t bytes =
            std::min<std::uint64_t>(r.length * l.clusterBytes, needed - bitmap.size());
        const std::size_t old = bitmap.size();
        bitmap.resize(old + std::size_t(bytes));
        if (!disk.readAt(bitmap.data() + old, std::size_t(bytes), offset + r.lcn * l.clusterBytes,
                         &error))
            return refuse<NtfsUsage>(why, error);
    }
    if (bitmap.size() < needed)
        return refuse<NtfsUsage>(why, "$Bitmap shorter than the volume");

    // The clusters of $MFT and $Bitmap themselves must be marked in use: a
    // bitmap that leaves them free does not describe this volume.
    for (const std::vector<Run>* runs : {&mftRuns, &bitmapRuns})
        for (const Run& r : *runs)
            for (std::uint64_t c = r.lcn; c < r.lcn + r.length; ++c)
                if (!((bitmap[c / 8] >> (c % 8)) & 1))
                    return refuse<NtfsUsage>(
                        why, "inconsistent: $Bitmap marks clusters of the volume's own files "
                             "free; check the volume (ntfsfix, or a Windows check) first");

    NtfsUsage u;
    u.dirty = dirty;
    const std::uint32_t cb = l.clusterBlocks();
    auto add = [&](std::uint64_t start, std::uint64_t count) {
        appendExtent(u.extents, start, count, partitionBlocks);
    };
    for (std::uint64_t c = 0; c < l.clusterCount; ++c) {
        if (!((bitmap[c / 8] >> (c % 8)) & 1) && c != 0)
            continue;
        ++u.usedClusters;
        add(c * cb, cb);
    }
    // Behind the last whole cluster: the backup boot sector.
    add(l.clusterCount * cb,
        partitionBlocks - std::min<std::uint64_t>(partitionBlocks, l.clusterCount * cb));
    const std::uint64_t usedBlocks = u.usedClusters * cb;
    for (int e = 0; e < 8; ++e) {
        const std::uint64_t size = std::uint64_t(1) << e;
        u.clusterCounts[e] =
            std::int32_t(std::min<std::uint64_t>((usedBlocks + size - 1) / size, INT32_MAX));
    }
    return u;
}

bool patchNtfsBootSector(std::uint8_t* bs, std::uint32_t hidden, unsigned heads,
                         unsigned sectorsPerTrack) {
    if (std::memcmp(bs + 3, "NTFS    ", 8) != 0)
        return false;
    const std::uint32_t spt = std::min(sectorsPerTrack, 63u), h = std::min(heads, 255u);
    bs[24] = std::uint8_t(spt);
    bs[25] = std::uint8_t(spt >> 8);
    bs[26] = std::uint8_t(h);
    bs[27] = std::uint8_t(h >> 8);
    for (int i = 0; i < 4; ++i)
        bs[28 + i] = std::uint8_t(hidden >> (8 * i));
    return true;
}

} // namespace obrix::disk
