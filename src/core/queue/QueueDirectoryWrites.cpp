/*
 * Reads and replaces the queue index, creates job files under unused names, patches job headers
 * and sweeps out job files that nothing lists. An index change runs from readIndexLinesNow,
 * through the caller's edit of the raw lines, to writeIndexLines, which then sweeps by the same
 * lines it has just written. The age test of that sweep takes its time from one process-wide
 * clock, which ScopedQueueFileClock swaps out and puts back.
 */
#include "queue/QueueDirectoryWrites.h"

#include "base/WholeFile.h"
#include "queue/Job.h"
#include "queue/JobQueue.h"
#include "queue/QueueIndex.h"
#include "queue/QueuePaths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_set>

namespace obrix {

namespace {

void say(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
}

// write may take only part of the bytes, so the loop goes on with what is left: if 4 of 10 are
// taken, the next call offers the last 6. An interrupted call took nothing and is repeated.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

ScopedQueueFileClock::Clock& queueFileClock() {
    static ScopedQueueFileClock::Clock clock;
    return clock;
}

std::string lowerCaseName(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

} // namespace

// The clock in force is kept here and put back by the destructor, so scopes may nest but must end
// in the reverse order of their making.
ScopedQueueFileClock::ScopedQueueFileClock(Clock clock) : m_previous(std::move(queueFileClock())) {
    queueFileClock() = std::move(clock);
}

ScopedQueueFileClock::~ScopedQueueFileClock() {
    queueFileClock() = std::move(m_previous);
}

std::filesystem::file_time_type ScopedQueueFileClock::now() {
    const auto& clock = queueFileClock();
    // An empty function, as before any scope is made, means the real file clock.
    return clock ? clock() : std::filesystem::file_time_type::clock::now();
}

std::size_t removeOrphanJobFiles(const std::filesystem::path& dataDir,
                                 const std::vector<std::string>& lines,
                                 std::filesystem::file_time_type now) {
    // The names the lines give, in lower case; a line that names no file of
    // the queue directory names no job file either.
    std::unordered_set<std::string> named;
    named.reserve(lines.size());
    for (const std::string& line : lines)
        if (auto file = queueFilePath(dataDir, indexLineText(line)))
            named.insert(lowerCaseName(file->filename().string()));
    std::size_t removed = 0;
    std::error_code ec;
    std::filesystem::directory_iterator it(queueDirectory(dataDir), ec), end;
    // A directory that cannot be opened leaves `ec` set, so nothing is removed; an error on the
    // way ends the sweep early.
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!hasExtension(name, kJobExtension) || named.count(lowerCaseName(name)))
            continue;
        std::error_code st;
        // is_regular_file follows links, so a link to a regular file has to be ruled out
        // separately.
        if (!it->is_regular_file(st) || it->is_symlink(st))
            continue;
        const auto changed = it->last_write_time(st);
        // A file whose time cannot be read stays, as does one dated in the future, whose age is
        // negative. One aged exactly five minutes goes.
        if (st || now - changed < kOrphanJobAge)
            continue;
        if (std::filesystem::remove(it->path(), st))
            ++removed;
    }
    return removed;
}

std::optional<std::vector<std::string>> readIndexLinesNow(const std::filesystem::path& dataDir,
                                                          std::string* error) {
    const auto path = indexPath(dataDir);
    std::error_code ec;
    // Only a missing index counts as an empty queue. If an unreadable one did too, a caller's
    // rewrite would drop the jobs it lists.
    if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found)
        return std::vector<std::string>{};
    auto text = readWholeFile(path, kMaxIndexSize, error);
    if (!text)
        return std::nullopt;
    // Split as the loader splits, but nothing is cut.
    return splitRawIndexLines(*text);
}

bool writeIndexLines(const std::filesystem::path& dataDir, const std::vector<std::string>& lines,
                     std::string* error) {
    const std::string text = encodeIndexLines(lines);
    if (!writeSharedFileAtomically(indexPath(dataDir), text, error))
        return false;
    // The sweep comes after the write: the other way round, a crash in between could leave the old
    // index listing a deleted file. A job whose line was just left out loses its file here if that
    // is old enough.
    removeOrphanJobFiles(dataDir, lines, ScopedQueueFileClock::now());
    return true;
}

bool sameQueueText(std::string_view a, std::string_view b) {
    return equalsNoCase(a, b);
}

bool indexLineNames(std::string_view rawLine, std::string_view file) {
    return sameQueueText(indexLineText(rawLine), file);
}

std::string createQueueFile(const std::filesystem::path& dataDir, const Uid& uid,
                            std::string_view extension, std::string_view bytes,
                            std::string* error) {
    for (std::uint32_t k = 1; k <= kMaxNameCandidates; ++k) {
        std::string name = uniqueFileNameCandidate(uid, kQueueDir, extension, k);
        const auto native = queueFilePath(dataDir, name);
        if (!native) {
            say(error, "no file name can be made for " + name);
            return {};
        }
        int fd = -1;
        do
            fd =
                ::open(native->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno == EEXIST)
                continue; // taken (perhaps just now, by another program): the next one
            say(error, native->string() + ": " + std::strerror(errno));
            return {};
        }
        const bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
        // Kept now, because close may change errno.
        const int err = errno;
        // close stands first in the test so that the descriptor is released even after a failed
        // write or sync.
        if (::close(fd) != 0 || !ok) {
            ::unlink(native->c_str());
            say(error, native->string() + ": " + std::strerror(ok ? errno : err));
            return {};
        }
        return name;
    }
    say(error, "no free job file name is left in the queue directory");
    return {};
}

bool rewriteJobHeaderFields(const CJob& job, const FixedText<80>* description,
                            std::optional<bool> held, std::uint8_t* onDisk) {
    const auto native = job.nativeFile();
    if (!native)
        return false;
    auto data = readWholeFile(*native, CJob::kMaxFileSize);
    if (!data || data->size() < CJob::kHeaderSize)
        return false;
    // `bytes` is a view into `data`, so the patch below changes the very buffer that is written
    // back; `data` must not be resized while the view is in use.
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(data->data()),
                                        data->size());
    const auto id = ReadJobIdentity(bytes);
    // A job read whole knows its uid; the file must still be that job's.
    if (!id || (job.contentComplete() && !(*id == job.uid)))
        return false;
    // The status starts from the byte on disk, not from `job`, so bits the master set since the
    // job was loaded survive. `held` true sets JOB_HELD, false clears it, and no value leaves it
    // alone.
    std::uint8_t status = *jobHeaderStatus(bytes);
    if (held)
        status = *held ? std::uint8_t(status | JOB_HELD) : std::uint8_t(status & ~JOB_HELD);
    patchJobHeader(bytes, description, status);
    if (!writeSharedFileAtomically(*native, *data))
        return false;
    if (onDisk)
        *onDisk = status;
    return true;
}

} // namespace obrix
