#pragma once

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/types.h>

namespace obrix {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The clock and sleep of the retrying open, replaceable so that tests never
// wait for real time.
class RetryTiming {
public:
    virtual ~RetryTiming() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep(std::chrono::milliseconds d) = 0;
};

RetryTiming& systemRetryTiming();
// The timing every open uses unless given one; the system timing by default.
RetryTiming& defaultRetryTiming();

// Makes `timing` the default for its lifetime.
class ScopedRetryTiming {
public:
    explicit ScopedRetryTiming(RetryTiming& timing);
    ~ScopedRetryTiming();
    ScopedRetryTiming(const ScopedRetryTiming&) = delete;
    ScopedRetryTiming& operator=(const ScopedRetryTiming&) = delete;

private:
    RetryTiming* m_previous;
};

// The open(2) call behind every open of a shared file, replaceable so that
// tests can make it fail with a chosen error. Returns a descriptor, or -1
// with errno set.
using OpenCall = std::function<int(const char* path, int flags, mode_t mode)>;

// Makes `call` the open of shared files for its lifetime.
class ScopedOpenCall {
public:
    explicit ScopedOpenCall(OpenCall call);
    ~ScopedOpenCall();
    ScopedOpenCall(const ScopedOpenCall&) = delete;
    ScopedOpenCall& operator=(const ScopedOpenCall&) = delete;

private:
    OpenCall m_call;
    const OpenCall* m_previous;
};

inline constexpr std::chrono::milliseconds kRetryStep{500};
inline constexpr std::chrono::seconds kRetryLimit{60};

// The errno of an open refused because the path names something other than a
// regular file: EISDIR for a directory, this for a FIFO, device or socket.
inline constexpr int kNotRegularFileError = EINVAL;
// Whether `err` is the refusal of a path that is not a regular file.
bool isNotRegularFileError(int err);

// One open of a shared file with open(2) `flags` (O_CLOEXEC and O_NOCTTY are
// always added). The file is opened without blocking, so that a FIFO or a
// device in its place cannot hang the caller, and refused unless it is a
// regular file; the returned descriptor is blocking again. -1 with errno set
// on failure.
int openRegularFile(const std::filesystem::path& path, int flags, mode_t mode = 0666);

// Whether waiting may clear an open's failure with `err`: the other program
// holds or is replacing the file (EBUSY, ETXTBSY, EAGAIN, EINTR, a stale
// network handle, too many open files, no memory for now), or a file opened
// for writing is absent from a directory that exists. Everything else
// (permissions, a read-only file system, a symlink loop, a name too long, a
// missing directory, a missing file opened for reading, not a regular file)
// stays as it is.
bool openErrorMayClear(int err, const std::filesystem::path& path, int flags);

// openRegularFile, tried again every 500 ms for up to 60 s since the first
// try while the failure may clear. -1 with the last errno otherwise.
int retryingOpenDescriptor(const std::filesystem::path& path, int flags, mode_t mode,
                           RetryTiming& timing = defaultRetryTiming());

// Opens a shared file as a buffered stream with an fopen mode ("rb", "r+b",
// "wb", "ab", with "x" for an exclusive create and "e" accepted). The master
// program may hold a file briefly, so a failure that may clear is tried again
// every 500 ms until 60 s have passed since the first try; one that cannot
// clear fails at once, errno telling why. Only regular files are opened, and
// never by a blocking open.
FilePtr retryingOpen(const std::filesystem::path& path, const char* mode,
                     RetryTiming& timing = defaultRetryTiming());

// One try of the same open, for readers that never wait (the poller sees a
// busy file again when it changes).
FilePtr openRegularStream(const std::filesystem::path& path, const char* mode);

} // namespace obrix
