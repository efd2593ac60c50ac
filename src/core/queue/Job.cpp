/*
 * Turns a job into the bytes of its file and back, and derives its status bits from its entries. A
 * full write goes through serialize, which lays out header, entries and set in memory before the
 * file is replaced; a read goes through parse, front to back. A flag cleared when parse starts and
 * set once the set has been read decides whether WriteJobFile and WriteJobHeader may touch the
 * file. The free functions at the end work on header bytes alone, without building a job.
 */
#include "queue/Job.h"

#include "base/RetryingOpen.h"
#include "base/WholeFile.h"
#include "queue/QueuePaths.h"

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace obrix {

CJob::CJob(const CSet& s) {
    set.copyFrom(s);
}

void CJob::copyFrom(const CJob& other) {
    // Copying onto itself would clear lstEntries before they are copied.
    if (&other == this)
        return;
    szFile = other.szFile;
    nVersion = other.nVersion;
    uid = other.uid;
    szDesc = other.szDesc;
    fStatus = other.fStatus;
    nEntriesOffset = other.nEntriesOffset;
    nSetOffset = other.nSetOffset;
    set.copyFrom(other.set);
    lstEntries.clear();
    lstEntries.reserve(other.lstEntries.size());
    for (const CJobIndex& e : other.lstEntries)
        lstEntries.append(std::make_unique<CJobIndex>(e));
    dataDir = other.dataDir;
    m_complete = other.m_complete;
    // The set now holds content, so a later parse must read into a fresh one and keep this one on
    // failure.
    m_setUnread = false;
}

// Derives the failed, complete and processing bits from the entries and leaves the held and ready
// bits as they are; ready is added only when no bit is left. Bits can combine: of three entries,
// two finished and one failed give failed plus processing, since 2 of 3 are finished. Without
// entries none of the three is set.
std::uint8_t CJob::RecomputeStatus() {
    std::size_t total = 0, finished = 0, failed = 0, busy = 0;
    for (const CJobIndex& e : lstEntries) {
        ++total;
        if (e.fStatus == status_code::kFinished)
            ++finished;
        else if (e.fStatus == status_code::kFailed)
            ++failed;
        else if (e.fStatus != status_code::kNone)
            ++busy;
    }
    auto setBit = [this](std::uint8_t bit, bool on) {
        fStatus = on ? std::uint8_t(fStatus | bit) : std::uint8_t(fStatus & ~bit);
    };
    setBit(JOB_FAILED, failed >= 1);
    setBit(JOB_COMPLETE, total > 0 && finished == total);
    setBit(JOB_PROCESSING, busy > 0 || (finished > 0 && finished < total));
    if (fStatus == 0)
        fStatus = JOB_READY;
    return fStatus;
}

void CJob::BuildEntries() {
    lstEntries.clear();
    lstEntries.reserve(set.lstComputers.size());
    for (const CComputer& c : set.lstComputers)
        lstEntries.append(std::make_unique<CJobIndex>(c));
}

CJobIndex* CJob::findEntry(const Uid& id) {
    return m_entryLookup.find(lstEntries, id);
}

const CJobIndex* CJob::findEntry(const Uid& id) const {
    return m_entryLookup.find(const_cast<OwningList<CJobIndex>&>(lstEntries), id);
}

// The job's own status byte follows in serialize, which recomputes it from the cleared entries.
// Memory stays reset even when the write is refused or fails.
bool CJob::ResetStatus() {
    for (CComputer& c : set.lstComputers)
        c.status.reset();
    for (CJobIndex& e : lstEntries) {
        e.bMaster = 0;
        e.fStatus = status_code::kNone;
        e.netAddr = {0xFF, 0xFF, 0xFF, 0xFF};
    }
    return WriteJobFile();
}

// The field order must match parse and the positions in job_header, because patchJobHeader writes
// straight to those positions.
void CJob::writeHeader(ByteWriter& w) const {
    w.u8(nVersion);
    uid.write(w);
    w.bytes(szDesc.bytes);
    w.u8(fStatus);
    w.u32(nEntriesOffset);
    w.u32(nSetOffset);
}

bool CJob::serialize(std::string& out) {
    if (lstEntries.size() > 0x7FFFFFFF)
        return false;
    // The header goes first with the offsets held so far and is written
    // again at the end with the right ones; only the second form is kept.
    RecomputeStatus();
    nEntriesOffset = kEntriesOffset;
    ByteWriter body;
    body.reserve(4 + lstEntries.size() * CJobIndex::kStoredSize + CSet::kHeadSize +
                 set.lstComputers.size() * CComputer::kMinStoredSize);
    body.i32(static_cast<std::int32_t>(lstEntries.size()));
    for (const CJobIndex& e : lstEntries)
        e.write(body);
    // The body starts right after the header, so its size so far gives the set's place: with two
    // entries, 98 + 4 + 2 * 84 = 270; with none, 102.
    const std::size_t setOffset = kHeaderSize + body.size();
    if (setOffset > 0xFFFFFFFFu)
        return false;
    nSetOffset = static_cast<std::uint32_t>(setOffset);
    // A new job stores no entries on its first write; the next write does.
    if (lstEntries.empty())
        BuildEntries();
    if (!set.write(body))
        return false;
    // Entries just built carry the status of their computers, so the status byte is derived again
    // before the header is written.
    RecomputeStatus();
    ByteWriter head;
    writeHeader(head);
    out = head.take();
    out += body.buffer();
    return true;
}

std::optional<std::filesystem::path> CJob::nativeFile() const {
    return queueFilePath(dataDir, szFile);
}

bool CJob::WriteJobFile(const std::optional<std::string>& path) {
    // The new name stays in szFile even when the write then fails.
    if (path)
        szFile = *path;
    if (!m_complete)
        return false;
    const auto native = nativeFile();
    if (!native)
        return false;
    std::string bytes;
    if (!serialize(bytes))
        return false;
    return writeSharedFileAtomically(*native, bytes);
}

bool CJob::parse(std::span<const std::uint8_t> data) {
    // Cleared first, so that every early return below leaves the job marked as not read. Fields
    // are overwritten as they are read, so a failure part way can leave a new header with the old
    // set.
    m_complete = false;
    ByteReader r(data);
    std::uint8_t version = 0;
    if (!r.u8(version) || version != kVersion)
        return false;
    nVersion = version;
    Uid id;
    if (!id.read(r))
        return false;
    uid = id;
    std::uint32_t entriesOffset = 0, setOffset = 0;
    if (!r.bytes(szDesc.bytes) || !r.u8(fStatus) || !r.u32(entriesOffset) || !r.u32(setOffset))
        return false;
    if (fStatus == 0)
        fStatus = JOB_READY;
    nEntriesOffset = entriesOffset;
    nSetOffset = setOffset;

    lstEntries.clear();
    std::int32_t count = 0;
    if (!r.i32(count))
        return false;
    // The offsets stored in the file are not used to find anything; both are replaced by the
    // places where the entries and the set really start in this sequential read.
    nEntriesOffset = kEntriesOffset;
    // The count is checked against what the file holds before anything is
    // allocated.
    if (count < 0 || !r.canHold(std::uint64_t(count), CJobIndex::kStoredSize))
        return false;
    lstEntries.reserve(std::size_t(count));
    for (std::int32_t i = 0; i < count; ++i) {
        auto e = std::make_unique<CJobIndex>();
        if (!e->read(r))
            return false;
        lstEntries.append(e);
    }
    nSetOffset = static_cast<std::uint32_t>(r.position());

    // A job made for reading holds no set yet and reads straight into its
    // own, which goes back to empty on failure; any other job keeps its set
    // unless the new one reads whole.
    if (m_setUnread) {
        if (!set.read(r)) {
            // m_setUnread stays true here, so another attempt reads straight into the set again.
            set = CSet(kForReading);
            return false;
        }
        m_setUnread = false;
        m_complete = true;
        return true;
    }
    CSet fresh(kForReading);
    if (!fresh.read(r))
        return false;
    set = std::move(fresh);
    m_complete = true;
    return true;
}

bool CJob::ReadJobFile(const std::optional<std::string>& path) {
    std::string buffer;
    return ReadJobFile(path, buffer);
}

bool CJob::ReadJobFile(const std::optional<std::string>& path, std::string& buffer) {
    if (path)
        szFile = *path;
    const auto native = nativeFile();
    if (!native || !readWholeFileInto(*native, kMaxFileSize, buffer)) {
        // parse never runs in this case, so the mark that blocks later writes is set here.
        m_complete = false;
        return false;
    }
    return parse(buffer);
}

bool CJob::WriteJobHeader() {
    if (!m_complete)
        return false;
    const auto native = nativeFile();
    if (!native)
        return false;
    // The header is patched in place, so the file is never reached through a
    // symbolic link (which could lead out of the queue directory), nor
    // through a second hard link; both fail at once.
    const int fd = retryingOpenDescriptor(*native, O_RDWR | O_NOFOLLOW, 0);
    if (fd < 0)
        return false;
    FilePtr f(::fdopen(fd, "r+b"));
    // Until fdopen succeeds the descriptor has no owner and must be closed by hand; afterwards
    // closing the stream closes it too.
    if (!f) {
        ::close(fd);
        return false;
    }
    // Only a job file that already holds a header is patched, and not one the
    // user made read-only.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        (st.st_mode & S_IWUSR) == 0 || static_cast<std::uint64_t>(st.st_size) < kHeaderSize)
        return false;
    // Done only after the file has passed its checks. The offsets written with the status are
    // those held from the last parse or serialize, and the entries and set in the file are not
    // touched.
    RecomputeStatus();
    ByteWriter head;
    writeHeader(head);
    if (std::fseek(f.get(), 0, SEEK_SET) != 0)
        return false;
    bool ok = std::fwrite(head.buffer().data(), 1, head.size(), f.get()) == head.size();
    // The call stands left of the && so that it runs even after an earlier failure; the same holds
    // for fclose below, which gets the released pointer so that the stream is not closed twice.
    ok = std::fflush(f.get()) == 0 && ok;
    ok = !std::ferror(f.get()) && ok;
    return std::fclose(f.release()) == 0 && ok;
}

std::optional<std::uint8_t> jobHeaderStatus(std::span<const std::uint8_t> file) {
    // A whole header is required, although the status byte itself stands at 1 + 8 + 80 = 89. The
    // version byte is not checked.
    if (file.size() < job_header::kSize)
        return std::nullopt;
    return file[job_header::kStatusAt];
}

bool patchJobHeader(std::span<std::uint8_t> file,
                    const FixedText<job_header::kDescriptionSize>* description,
                    std::optional<std::uint8_t> status) {
    if (file.size() < job_header::kSize)
        return false;
    // All 80 bytes are replaced, not just the text, so nothing of a longer old description
    // remains.
    if (description)
        std::copy(description->bytes.begin(), description->bytes.end(),
                  file.begin() + job_header::kDescriptionAt);
    if (status)
        file[job_header::kStatusAt] = *status;
    return true;
}

std::optional<Uid> ReadJobIdentity(std::span<const std::uint8_t> data) {
    ByteReader r(data);
    std::uint8_t version = 0;
    Uid id;
    if (!r.u8(version) || version != CJob::kVersion || !id.read(r))
        return std::nullopt;
    return id;
}

// Reads just the first 9 bytes, version and uid, so a job can be identified without loading its
// set. A shorter file or another version gives none.
std::optional<Uid> ReadJobIdentity(const std::filesystem::path& path) {
    FilePtr f = retryingOpen(path, "rb");
    if (!f)
        return std::nullopt;
    std::uint8_t buf[1 + Uid::kStoredSize];
    if (std::fread(buf, 1, sizeof buf, f.get()) != sizeof buf)
        return std::nullopt;
    return ReadJobIdentity(std::span<const std::uint8_t>(buf, sizeof buf));
}

} // namespace obrix
