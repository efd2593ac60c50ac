/*
 * Wraps one POSIX file descriptor and remembers the first error until the next open. The virtual
 * calls check that error and the descriptor, then hand over to the plain read and write loops,
 * which check neither. Derived handles use those loops and openFile directly, so they must make
 * the same checks themselves.
 */
#include "image/BasicFileHandle.h"

#include "image/ImageErrors.h"

#include "base/RetryingOpen.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace obrix {

BasicFileHandle::BasicFileHandle() = default;

BasicFileHandle::BasicFileHandle(const std::string& path, int mode) {
    // A failed openFile leaves no descriptor behind, which matters because the destructor does not
    // run after a throwing constructor.
    const int rc = openFile(path, mode);
    if (rc != kImageOk)
        throw Open_Failure(rc);
}

BasicFileHandle::~BasicFileHandle() { closeQuietly(); }

void BasicFileHandle::closeQuietly() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int BasicFileHandle::openFile(const std::string& path, int mode) {
    closeQuietly();
    m_mode = mode;
    const bool read = mode & kModeRead;
    const bool write = mode & kModeWrite;
    // Refused are a mode with neither read nor write, such as 8 alone, and read with truncate,
    // such as 9. Mode 12 truncates for writing. The previous file is already closed by then.
    if ((!read && !write) || (read && (mode & kModeTruncate)))
        return m_error = kErrBadMode;
    int flags = O_CLOEXEC;
    if (read && write)
        flags |= O_RDWR | O_CREAT;
    else if (write)
        flags |= O_WRONLY | O_CREAT;
    else
        flags |= O_RDONLY;
    if (write && (mode & kModeTruncate))
        flags |= O_TRUNC;
    // Never a blocking open: a FIFO or device named as an image is refused.
    const int fd = openRegularFile(path, flags, 0600);
    if (fd < 0)
        return m_error = kErrOpenFailed;
    m_fd = fd;
    return m_error = kImageOk;
}

int BasicFileHandle::Open(const std::string& path, int mode) { return openFile(path, mode); }

int BasicFileHandle::Close() {
    if (m_fd < 0) {
        if (m_error == kImageOk)
            m_error = kErrNotOpen;
        return m_error;
    }
    // The descriptor is given up whatever close returns, and an earlier error takes precedence
    // over a failed close.
    const int rc = ::close(m_fd);
    m_fd = -1;
    if (rc != 0 && m_error == kImageOk)
        m_error = kErrCloseFailed;
    return m_error;
}

int BasicFileHandle::plainWrite(const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    // One write may take fewer bytes than asked, so the rest is offered again; an interrupted call
    // is repeated.
    while (done < n) {
        const ssize_t w = ::write(m_fd, p + done, n - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return m_error = kErrWriteFailed;
        }
        if (w == 0)
            return kErrShortWrite;
        done += std::size_t(w);
    }
    return kImageOk;
}

int BasicFileHandle::plainRead(void* buffer, std::size_t n, std::size_t& count) {
    char* p = static_cast<char*>(buffer);
    count = 0;
    while (count < n) {
        const ssize_t r = ::read(m_fd, p + count, n - count);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return m_error = kErrReadFailed;
        }
        // End of file leaves `count` below `n` with a success code, so callers that need the full
        // amount must compare the two.
        if (r == 0)
            break;
        count += std::size_t(r);
    }
    return kImageOk;
}

int BasicFileHandle::Write(const void* data, std::uint16_t n) {
    if (m_error != kImageOk)
        return m_error;
    if (m_fd < 0)
        return kErrNotOpen;
    return plainWrite(data, n);
}

int BasicFileHandle::Read(void* buffer, std::uint16_t n, std::uint16_t* count) {
    if (count)
        *count = 0;
    if (m_error != kImageOk)
        return m_error;
    if (m_fd < 0)
        return m_error = kErrNotOpen;
    std::size_t got = 0;
    const int rc = plainRead(buffer, n, got);
    if (count)
        *count = static_cast<std::uint16_t>(got);
    return rc;
}

} // namespace obrix
