#pragma once

#include "base/FixedText.h"
#include "base/OwningList.h"
#include "model/Set.h"
#include "model/Uid.h"
#include "model/UidLookup.h"
#include "queue/JobIndex.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace obrix {

// Status bits of a job.
inline constexpr std::uint8_t JOB_READY = 0x01;
inline constexpr std::uint8_t JOB_HELD = 0x02;
inline constexpr std::uint8_t JOB_PROCESSING = 0x04;
inline constexpr std::uint8_t JOB_COMPLETE = 0x08;
inline constexpr std::uint8_t JOB_FAILED = 0x10;

// Where the fields of a job file's 98-byte header stand; the file is read
// and written field by field in this order, and the console patches the
// fields it owns (description, held bit) at these places.
namespace job_header {
inline constexpr std::size_t kVersionAt = 0;
inline constexpr std::size_t kUidAt = kVersionAt + 1;
inline constexpr std::size_t kDescriptionAt = kUidAt + Uid::kStoredSize;
inline constexpr std::size_t kDescriptionSize = 80;
inline constexpr std::size_t kStatusAt = kDescriptionAt + kDescriptionSize;
inline constexpr std::size_t kEntriesOffsetAt = kStatusAt + 1;
inline constexpr std::size_t kSetOffsetAt = kEntriesOffsetAt + 4;
inline constexpr std::size_t kSize = kSetOffsetAt + 4;
static_assert(kSize == 98);
} // namespace job_header

// One queued job: a frozen copy of a set, one entry per computer, and the
// job file in the queue directory that the master program works from.
//
// Job file: nVersion 1, uid 8, szDesc 80, fStatus 1, nEntriesOffset 4,
// nSetOffset 4 (the 98-byte header), nEntries 4, the entries of 84 bytes,
// then the set record as a set file holds it.
//
// Every operation on a listed job runs with the job queue lock held.
class CJob {
public:
    std::string szFile; // as the index lists it, e.g. "jobqueue\1C0D01F4.zqj"
    std::uint8_t nVersion = kVersion;
    Uid uid = NewUid();
    FixedText<job_header::kDescriptionSize> szDesc;
    std::uint8_t fStatus = JOB_READY;
    std::uint32_t nEntriesOffset = 0;
    std::uint32_t nSetOffset = 0;
    OwningList<CJobIndex> lstEntries;
    CSet set;
    // Memory only: the data directory that szFile is relative to; empty for
    // the current directory.
    std::filesystem::path dataDir;

    static constexpr std::uint8_t kVersion = 1;
    static constexpr std::size_t kHeaderSize = job_header::kSize;
    static constexpr std::uint32_t kEntriesOffset = job_header::kSize;
    static constexpr std::size_t kMinFileSize = kHeaderSize + 4;
    // Largest job file that is read: the largest set record and its entries.
    static constexpr std::size_t kMaxFileSize = std::size_t(2) << 30;

    CJob() = default;
    // A job about to be read from its file: no new uid and no status bits
    // until the file says otherwise, and not read yet. A listed job whose
    // file cannot be read keeps these: uid zero, no status, not processed.
    explicit CJob(ForReadingTag)
        : uid{}, fStatus(0), set(kForReading), m_complete(false), m_setUnread(true) {}
    // A new job holding a copy of `s`, its computers and status blocks included.
    explicit CJob(const CSet& s);
    CJob(const CJob&) = delete;
    CJob& operator=(const CJob&) = delete;

    // Copies header, set and entries of `other` (and whether its content is whole).
    void copyFrom(const CJob& other);

    // Writes the job file whole. A job without entries gets them built from
    // its set afterwards, but the file written says 0 and the set follows
    // directly; the next write stores them. With a path, szFile is set to it
    // first. Refused for a job whose file could not be read, so that an
    // incomplete copy never replaces it.
    bool WriteJobFile(const std::optional<std::string>& path = std::nullopt);
    // Reads the job file front to back. On failure the job keeps what was
    // read before it (the set only when it was read whole) and is marked as
    // not read.
    bool ReadJobFile(const std::optional<std::string>& path = std::nullopt);
    // The same, reading through `buffer`, whose storage a reader of many
    // job files reuses.
    bool ReadJobFile(const std::optional<std::string>& path, std::string& buffer);
    // Rewrites the 98-byte header of the existing file in place.
    bool WriteJobHeader();

    std::uint8_t RecomputeStatus();
    // One new entry per computer of the set, in the set's order.
    void BuildEntries();
    // The entry of lstEntries with that uid, in constant time (see
    // UidLookup); the first one when several share it.
    CJobIndex* findEntry(const Uid& id);
    const CJobIndex* findEntry(const Uid& id) const;
    // Back to not started: every status block and entry, then the file.
    bool ResetStatus();

    // The bytes WriteJobFile stores, with the same effects on the job
    // (status, offsets, entries built). False when the set cannot be written.
    bool serialize(std::string& out);
    // ReadJobFile over bytes already read.
    bool parse(std::span<const std::uint8_t> data);
    bool parse(std::string_view data) {
        return parse({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
    }

    // False after a failed read: the content is not the file's and is never
    // written back.
    bool contentComplete() const { return m_complete; }
    // The content held is not the file's (it was never read).
    void markNotRead() { m_complete = false; }
    // The native file named by szFile; none when szFile names no file of
    // the queue directory.
    std::optional<std::filesystem::path> nativeFile() const;

private:
    void writeHeader(ByteWriter& w) const;

    bool m_complete = true;
    // The set is still the empty one of a job made for reading.
    bool m_setUnread = false;
    // Positions by uid for findEntry; a cache that const lookups fill.
    mutable UidLookup<CJobIndex> m_entryLookup;
};

// The status byte of a job file's bytes; none when they hold no header.
std::optional<std::uint8_t> jobHeaderStatus(std::span<const std::uint8_t> file);
// Rewrites the description and the status byte, each when given, in a job
// file's bytes; false (nothing changed) when they hold no header.
bool patchJobHeader(std::span<std::uint8_t> file,
                    const FixedText<job_header::kDescriptionSize>* description,
                    std::optional<std::uint8_t> status);

// The version byte and uid at the start of a job file (retrying open).
std::optional<Uid> ReadJobIdentity(const std::filesystem::path& path);
std::optional<Uid> ReadJobIdentity(std::span<const std::uint8_t> data);

} // namespace obrix
