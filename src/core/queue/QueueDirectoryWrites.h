#pragma once

#include "base/FixedText.h"
#include "model/Uid.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrix {

class CJob;

// The writes our programs make to the queue directory, each from a fresh
// read and each changing only what it must. Callers hold the queue
// directory lock (QueueDirectoryLock), so no other program of ours writes
// between the read and the write.
//
// Order, so that a crash leaves the old or the new queue: a new job file is
// made whole before the index lists it; a job file is deleted only after
// the index stops listing it. A job file that nothing lists is never read.

// The index lines as they are on disk now, each whole as written (a rewrite
// keeps the lines it does not change byte for byte; compare them with
// indexLineNames). An index that does not exist reads as no lines; one that
// cannot be read gives none (with `error`).
std::optional<std::vector<std::string>> readIndexLinesNow(const std::filesystem::path& dataDir,
                                                          std::string* error = nullptr);
// Replaces the index whole with these lines, each ended by CR LF; once it
// is written, orphan job files go (below).
bool writeIndexLines(const std::filesystem::path& dataDir, const std::vector<std::string>& lines,
                     std::string* error = nullptr);
// Job files that no index line names and that have not changed for
// kOrphanJobAge: a writer killed between making a job file and listing it
// leaves one. The age spares a file that a program which does not take the
// queue directory lock is about to list. Letter case is ignored when lines
// and names are compared, so that a file any line may mean stays. Only
// regular files ending in ".zqj" directly in the queue directory are
// looked at. Callers hold the queue directory lock. The number removed.
inline constexpr std::chrono::minutes kOrphanJobAge{5};
std::size_t removeOrphanJobFiles(const std::filesystem::path& dataDir,
                                 const std::vector<std::string>& lines,
                                 std::filesystem::file_time_type now);

// The clock by which index writes judge the age of orphan job files; tests
// set their own for the life of one of these.
class ScopedQueueFileClock {
public:
    using Clock = std::function<std::filesystem::file_time_type()>;
    explicit ScopedQueueFileClock(Clock clock);
    ~ScopedQueueFileClock();
    ScopedQueueFileClock(const ScopedQueueFileClock&) = delete;
    ScopedQueueFileClock& operator=(const ScopedQueueFileClock&) = delete;
    static std::filesystem::file_time_type now();

private:
    Clock m_previous;
};

// Whether two queue texts name the same file (letter case is ignored, as
// in the master's paths).
bool sameQueueText(std::string_view a, std::string_view b);
// Whether a raw index line lists the job whose szFile is `file`.
bool indexLineNames(std::string_view rawLine, std::string_view file);

// Makes a new file in the queue directory holding `bytes`: named by the
// name rule from `uid` and `extension`, each candidate created exclusively,
// so that a name another program took meanwhile is passed over. The data
// is synced before it returns. Returns the queue text of the file
// ("jobqueue\..."); empty on failure, and then no file is left.
std::string createQueueFile(const std::filesystem::path& dataDir, const Uid& uid,
                            std::string_view extension, std::string_view bytes,
                            std::string* error = nullptr);

// Rewrites, in the job's file as it is now, only the header fields the
// console owns: the description and the held bit, each when given. The
// rest of the file (the status bits the master set, the entries, the set
// record) stays as read. False when the file cannot be read, is not this
// job's, or cannot be replaced. On success `onDisk` (if given) receives
// the status byte written.
bool rewriteJobHeaderFields(const CJob& job, const FixedText<80>* description,
                            std::optional<bool> held, std::uint8_t* onDisk = nullptr);

} // namespace obrix
