/*
 * Turns the kernel's short transfers into whole ones on a file descriptor, and serves the same
 * read contract from memory. Each loop advances through the caller's buffer until the request is
 * met, the stream ends or a call fails. A failure leaves its errno in m_errno, from which
 * errorText() builds its message afterwards.
 */
#include "disk/ByteChannel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrix::disk {

namespace {
constexpr int kPipeBytes = 1 << 20; // the default limit for users (pipe-max-size)
}

FdSource::FdSource(int fd, const std::atomic<bool>* cancel) : m_fd(fd), m_cancel(cancel) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && ::fcntl(fd, F_GETPIPE_SZ) < kPipeBytes)
        ::fcntl(fd, F_SETPIPE_SZ, kPipeBytes); // a hint: a smaller buffer works as well
}

std::ptrdiff_t FdSource::read(void* buffer, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(m_fd, p + done, n - done);
        if (got < 0) {
            // With the cancel flag set, an interrupted call falls through as an EINTR error, and
            // bytes this call had already gathered are not reported.
            if (errno == EINTR && !(m_cancel && m_cancel->load()))
                continue;
            m_errno = errno;
            return -1;
        }
        if (got == 0)
            break;
        done += std::size_t(got);
    }
    return std::ptrdiff_t(done);
}

std::string FdSource::errorText() const {
    return std::string("read failed: ") + std::strerror(m_errno);
}

bool FdSink::write(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        const ssize_t put = ::write(m_fd, p, n);
        if (put < 0) {
            if (errno == EINTR && !(m_cancel && m_cancel->load()))
                continue;
            m_errno = errno;
            return false;
        }
        p += put;
        n -= std::size_t(put);
    }
    return true;
}

std::string FdSink::errorText() const {
    return std::string("write failed: ") + std::strerror(m_errno);
}

std::ptrdiff_t MemorySource::read(void* buffer, std::size_t n) {
    // m_pos never passes m_size, so the subtraction cannot wrap; at the end k is 0 and so is the
    // result.
    const std::size_t k = std::min(n, m_size - m_pos);
    if (k)
        std::memcpy(buffer, m_data + m_pos, k);
    m_pos += k;
    return std::ptrdiff_t(k);
}

} // namespace obrix::disk
