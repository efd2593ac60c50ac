/*
 * Turns a master status record into its stored bytes and back, over a byte buffer, an open stream
 * or the file named by szPath. The buffer forms of write and read hold the format, and the stream
 * and file forms go through them. Both file forms first settle szPath, which later calls then
 * reuse.
 */
#include "monitor/MasterStatus.h"

#include "base/RetryingOpen.h"
#include "base/WholeFile.h"
#include "queue/QueuePaths.h"

#include <algorithm>

namespace obrix {

void CMasterStatus::reset() {
    // With the path gone, the next readFile or writeFile picks a new file name.
    szPath.clear();
    bContinue = 1;
    bPingClients = 0;
    nMaxBandwidth = 0;
    nPart = 0;
    pctPartComplete = 0;
    pctTotComplete = 0;
    nBcastSpeed = 0;
    status.reset();
}

bool CMasterStatus::write(ByteWriter& w) const {
    // Checked before the first byte goes out, so a refused record adds nothing to the writer.
    // 65535 uids still pass, 65536 do not.
    if (lstClients.size() > 0xFFFF || lstFailed.size() > 0xFFFF)
        return false;
    uidMaster.write(w);
    uidJob.write(w);
    w.bytes(abReserved);
    w.i32(bContinue);
    w.i32(bPingClients);
    w.u16(nMaxBandwidth);
    w.u8(nPart);
    w.u8(pctPartComplete);
    w.u8(pctTotComplete);
    w.u16(nBcastSpeed);
    status.write(w);
    w.u16(static_cast<std::uint16_t>(lstClients.size()));
    for (const Uid& u : lstClients)
        u.write(w);
    w.u16(static_cast<std::uint16_t>(lstFailed.size()));
    for (const Uid& u : lstFailed)
        u.write(w);
    return true;
}

namespace {

// Reads a uint16 count and up to that many uids; false when the list is cut
// short (the uids read so far stay).
bool readUidList(ByteReader& r, std::vector<Uid>& list) {
    std::uint16_t n = 0;
    if (!r.u16(n))
        return false;
    // The count is bounded by what the data holds before anything is reserved.
    const std::size_t fit = r.remaining() / Uid::kStoredSize;
    // With a count of 1000 but 80 bytes left, room for 10 uids is reserved; the loop keeps those
    // 10 and fails on the eleventh.
    list.reserve(std::min<std::size_t>(n, fit));
    for (std::uint16_t i = 0; i < n; ++i) {
        Uid u;
        if (!u.read(r))
            return false;
        list.push_back(u);
    }
    return true;
}

} // namespace

// The order of fields must match write exactly. A failure part-way leaves the fields already read
// overwritten, so the record should not be used as a report then.
bool CMasterStatus::read(ByteReader& r) {
    lstClients.clear();
    lstFailed.clear();
    if (!uidMaster.read(r) || !uidJob.read(r) || !r.bytes(abReserved) || !r.i32(bContinue) ||
        !r.i32(bPingClients) || !r.u16(nMaxBandwidth) || !r.u8(nPart) ||
        !r.u8(pctPartComplete) || !r.u8(pctTotComplete) || !r.u16(nBcastSpeed) ||
        !status.read(r))
        return false;
    // The second list starts where the first ends, so it is not tried when the first is cut short.
    return readUidList(r, lstClients) && readUidList(r, lstFailed);
}

bool CMasterStatus::serialize(std::FILE* stream, Direction direction) {
    if (!stream || std::ferror(stream))
        return false;
    if (direction == Direction::Write) {
        ByteWriter w;
        if (!write(w))
            return false;
        if (std::fwrite(w.buffer().data(), 1, w.size(), stream) != w.size())
            return false;
        // Flushing brings out errors that buffering would hide until the stream is closed.
        return std::fflush(stream) == 0 && !std::ferror(stream);
    }
    std::string data;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, stream)) {
        // Input past the largest possible record, 125 + 2 * 65535 * 8 = 1048685 bytes, is dropped,
        // which bounds the memory used.
        if (data.size() + n > kMaxStoredSize) {
            data.append(buf, kMaxStoredSize - data.size());
            break;
        }
        data.append(buf, n);
    }
    // fread returns 0 both at the end and on an error; only this check tells them apart.
    if (std::ferror(stream))
        return false;
    ByteReader r(data.data(), data.size());
    return read(r);
}

bool CMasterStatus::choosePath(const std::filesystem::path& dataDir) {
    if (!szPath.empty())
        return true;
    // The name is built from uidMaster, so that must be set before a record without a path is read
    // or written.
    const std::string name = MakeUniqueFileName(uidMaster, kQueueDir, kStatusExtension, dataDir);
    const auto native = queueFilePath(dataDir, name);
    if (!native)
        return false;
    szPath = native->string();
    return true;
}

bool CMasterStatus::readFile(const std::filesystem::path& dataDir) {
    if (!choosePath(dataDir))
        return false;
    FilePtr f = retryingOpen(szPath, "rb");
    return f && serialize(f.get(), Direction::Read);
}

bool CMasterStatus::writeFile(const std::filesystem::path& dataDir) {
    if (!choosePath(dataDir))
        return false;
    ByteWriter w;
    if (!write(w))
        return false;
    return writeSharedFileAtomically(szPath, w.buffer());
}

} // namespace obrix
