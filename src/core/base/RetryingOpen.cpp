/*
 * Opens regular files without hanging on what else may sit at the path, and waits out failures
 * that may pass. A stream request goes through openStream, which translates the fopen mode, gets a
 * descriptor from one try or from the retry loop, and wraps it in a FILE. Both routes end in
 * openRegularFile, and failures travel up through errno, so it is saved around calls that could
 * change it. Two process-wide atomic pointers let a scope object swap the clock or the open call;
 * null means the system's own.
 */
#include "base/RetryingOpen.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace obrix {

namespace {

class SystemRetryTiming final : public RetryTiming {
public:
    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::now();
    }
    void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

// Neither pointer owns its target: the object behind it must outlive its time as the installed
// one, and any open using it on another thread.
std::atomic<RetryTiming*> g_default{nullptr};
std::atomic<const OpenCall*> g_openCall{nullptr};

int callOpen(const char* path, int flags, mode_t mode) {
    if (const OpenCall* call = g_openCall.load())
        return (*call)(path, flags, mode);
    return ::open(path, flags, mode);
}

// The open(2) flags and the fdopen mode of an fopen mode.
struct OpenMode {
    int flags = 0;
    std::string stream;
    bool valid = false;
};

// Turns "r+b" into O_RDWR and the stream mode "r+b", and "wbx" into O_WRONLY | O_CREAT | O_TRUNC |
// O_EXCL and "wb". The x is not passed to fdopen, as it has done its work at the open. A null or
// empty mode, or another first letter, leaves `valid` false.
OpenMode parseMode(const char* mode) {
    OpenMode m;
    if (!mode || !*mode)
        return m;
    const bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r':
        m.flags = plus ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        return m;
    }
    if (std::strchr(mode, 'x'))
        m.flags |= O_EXCL;
    m.stream = std::string(1, mode[0]) + (plus ? "+" : "") + "b";
    m.valid = true;
    return m;
}

bool isDirectory(const std::filesystem::path& p) {
    // A bare file name has an empty parent path, which stands for the current directory.
    struct stat st {};
    return ::stat(p.empty() ? "." : p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isLink(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

RetryTiming& systemRetryTiming() {
    static SystemRetryTiming timing;
    return timing;
}

RetryTiming& defaultRetryTiming() {
    RetryTiming* t = g_default.load();
    return t ? *t : systemRetryTiming();
}

// The exchange remembers what was installed before, so scopes may nest as long as they end in
// reverse order.
ScopedRetryTiming::ScopedRetryTiming(RetryTiming& timing)
    : m_previous(g_default.exchange(&timing)) {}

ScopedRetryTiming::~ScopedRetryTiming() {
    g_default.store(m_previous);
}

// The pointer published is to this object's own copy of the call. m_call is declared first and so
// is filled before the exchange makes it visible.
ScopedOpenCall::ScopedOpenCall(OpenCall call)
    : m_call(std::move(call)), m_previous(g_openCall.exchange(&m_call)) {}

ScopedOpenCall::~ScopedOpenCall() {
    g_openCall.store(m_previous);
}

bool isNotRegularFileError(int err) {
    return err == EISDIR || err == kNotRegularFileError;
}

int openRegularFile(const std::filesystem::path& path, int flags, mode_t mode) {
    // An interrupted open is tried again at once a few times; one that keeps
    // being interrupted is left to the caller's retry.
    int fd = -1;
    for (int tries = 0; tries < 8; ++tries) {
        fd = callOpen(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EINTR)
            break;
    }
    if (fd < 0)
        return -1;
    // The check is made on the open descriptor, not on the path, so the file judged is the file
    // returned even if the name is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFileError;
        return -1;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    // Only O_NONBLOCK is cleared; flags such as O_APPEND stay as the caller asked.
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool openErrorMayClear(int err, const std::filesystem::path& path, int flags) {
    switch (err) {
    case EINTR:
    case EAGAIN:
    case EBUSY:
    case ETXTBSY:
    case EMFILE:
    case ENFILE:
    case ESTALE:
    case ENOMEM:
    case ENOBUFS:
        return true;
    case ENOENT:
        // A file being renamed over, or briefly absent while the master
        // replaces it; a missing directory does not come back by waiting.
        // A dangling link does not mend itself either.
        return (flags & O_CREAT) && isDirectory(path.parent_path()) && !isLink(path);
    default:
        return false;
    }
}

int retryingOpenDescriptor(const std::filesystem::path& path, int flags, mode_t mode,
                           RetryTiming& timing) {
    const auto start = timing.now();
    for (;;) {
        const int fd = openRegularFile(path, flags, mode);
        if (fd >= 0)
            return fd;
        // openErrorMayClear may call stat and lstat, which can overwrite errno, so the open's
        // error is kept here and put back before returning.
        const int err = errno;
        // The limit is tested before the sleep, not after: a failure at 59.8 s still sleeps and
        // gets one more try at about 60.3 s.
        if (!openErrorMayClear(err, path, flags) || timing.now() - start >= kRetryLimit) {
            errno = err;
            return -1;
        }
        timing.sleep(kRetryStep);
    }
}

namespace {

FilePtr openStream(const std::filesystem::path& path, const char* mode, RetryTiming* timing) {
    const OpenMode m = parseMode(mode);
    if (!m.valid) {
        errno = EINVAL;
        return nullptr;
    }
    // A null timing means a single try without waiting.
    const int fd = timing ? retryingOpenDescriptor(path, m.flags, 0666, *timing)
                          : openRegularFile(path, m.flags, 0666);
    if (fd < 0)
        return nullptr;
    // On success the stream owns the descriptor and closes it; when fdopen fails it is still ours
    // to close.
    FilePtr f(::fdopen(fd, m.stream.c_str()));
    if (!f) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

} // namespace

FilePtr retryingOpen(const std::filesystem::path& path, const char* mode, RetryTiming& timing) {
    return openStream(path, mode, &timing);
}

FilePtr openRegularStream(const std::filesystem::path& path, const char* mode) {
    return openStream(path, mode, nullptr);
}

} // namespace obrix
