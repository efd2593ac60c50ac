#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace obrix {

// Reads a whole file through the retrying open. Fails (with a reason in
// `error`) when it cannot be opened or read, is not a regular file, or is
// larger than `maxSize`.
std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::size_t maxSize,
                                         std::string* error = nullptr);
// The same into `data`, whose storage is reused: readers of many files keep
// one buffer instead of a fresh one per file.
bool readWholeFileInto(const std::filesystem::path& path, std::size_t maxSize, std::string& data,
                       std::string* error = nullptr);

// Replaces a file whole: the bytes go to a temporary file in the same
// directory, which is flushed, synced and renamed over the target. A crash,
// a full disk or a failed write leaves the previous content as it was.
//
// The new file keeps the mode of the one it replaces (and its owner and
// group, as far as the process may give them); a new file gets the mode a
// plain create would. A file without the owner's write permission (made
// read-only by the user) is not replaced: the write fails with EACCES. When
// the path is a symbolic link, the file it leads to is replaced and the link
// stays. Temporaries are named ".NAME.obrix-tmp.PID.RANDOM"; those whose
// process has gone are removed from the directory on a write, at most once
// a minute per directory (temporaryScanDue).
bool writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::string* error = nullptr);

// The same for a file shared with the master program (the queue index, job
// files, master status files): a symbolic link is followed only while it
// stays in the file's directory; one that leads elsewhere is not written
// through (EPERM), so that whoever may write the shared directory cannot
// make the console replace a file outside it.
bool writeSharedFileAtomically(const std::filesystem::path& path, std::string_view data,
                               std::string* error = nullptr);

// The file a path leads to after following symbolic links (the path itself
// when it is none); a dangling link gives the path the link names. Fails with
// ELOOP after 40 links.
std::optional<std::filesystem::path> resolveLinks(const std::filesystem::path& path);

// Whether `name` is the name of a whole-file temporary (this program's, or
// one of its earlier form), and the process id it carries.
std::optional<long> temporaryOwner(std::string_view name);

// Removes the temporaries of processes that have gone from `dir`; the number
// removed.
std::size_t removeStaleTemporaries(const std::filesystem::path& dir);

// Whole-file writes scan their directory for stale temporaries at most once
// per kTemporaryScanInterval in each process and directory: a directory of
// many files (the queue directory beside a master writing its status every
// second) would otherwise be listed on every write. True when a scan of
// `dir` is due now, which then counts as done.
inline constexpr std::chrono::seconds kTemporaryScanInterval{60};
bool temporaryScanDue(const std::filesystem::path& dir);

// The clock of temporaryScanDue; tests set their own for the life of one of
// these (and start with no scan remembered).
class ScopedTemporaryScanClock {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit ScopedTemporaryScanClock(Clock clock);
    ~ScopedTemporaryScanClock();
    ScopedTemporaryScanClock(const ScopedTemporaryScanClock&) = delete;
    ScopedTemporaryScanClock& operator=(const ScopedTemporaryScanClock&) = delete;
};

} // namespace obrix
