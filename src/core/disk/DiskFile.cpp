/*
 * Opens a disk or image file and serves whole transfers at explicit offsets, so that no call
 * depends on a shared file position. open() must succeed first: it sets the descriptor, and the
 * size and device kind that later decide how zeroRange() works. Failures pass through setError(),
 * which fills the caller's optional message.
 */
#include "disk/DiskFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace obrix::disk {

namespace {

// The result is false in every case, so a caller can report and return in one statement. An err of
// 0 means there is no system reason to append.
bool setError(std::string* error, const std::string& text, int err) {
    if (error)
        *error = err ? text + ": " + std::strerror(err) : text;
    return false;
}

} // namespace

DiskFile::~DiskFile() {
    close();
}

void DiskFile::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool DiskFile::open(const std::string& path, bool writable, std::string* error) {
    close();
    m_path = path;
    // Non-blocking, so that a FIFO or a device that waits for a peer is
    // refused at once below instead of holding the open; blocking again
    // once it is known to be a disk.
    const int fd =
        ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return setError(error, path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, because close() may change errno before the message is built.
        const int e = errno;
        ::close(fd);
        return setError(error, path, e);
    }
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            const int e = errno;
            ::close(fd);
            return setError(error, path, e);
        }
    }
    if (S_ISREG(st.st_mode)) {
        m_size = std::uint64_t(st.st_size);
        m_blockDevice = false;
    } else if (S_ISBLK(st.st_mode)) {
        std::uint64_t size = 0;
        if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
            const int e = errno;
            ::close(fd);
            return setError(error, path + ": cannot read the device size", e);
        }
        m_size = size;
        m_blockDevice = true;
        // Geometry is optional: if the request fails or reports a zero, the heads and sectors keep
        // the values they had.
        struct hd_geometry geo {};
        if (::ioctl(fd, HDIO_GETGEO, &geo) == 0 && geo.heads && geo.sectors) {
            m_heads = geo.heads;
            m_sectors = geo.sectors;
        }
    } else {
        ::close(fd);
        return setError(error, path + ": not a disk or a disk-image file", 0);
    }
    m_fd = fd;
    return true;
}

bool DiskFile::readAt(void* buffer, std::size_t n, std::uint64_t offset, std::string* error) const {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (n > 0) {
        const ssize_t got = ::pread(m_fd, p, n, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return setError(error, m_path + ": read failed", errno);
        // Zero bytes before n is used up means the range crosses the end, which is an error here
        // and not a short read.
        if (got == 0)
            return setError(error, m_path + ": read past the end of the disk", 0);
        p += got;
        n -= std::size_t(got);
        offset += std::uint64_t(got);
    }
    return true;
}

bool DiskFile::writeAt(const void* data, std::size_t n, std::uint64_t offset, std::string* error) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        const ssize_t put = ::pwrite(m_fd, p, n, off_t(offset));
        if (put < 0 && errno == EINTR)
            continue;
        // A write that accepts nothing would repeat forever, so it is reported as a full disk.
        if (put <= 0)
            return setError(error, m_path + ": write failed", put < 0 ? errno : ENOSPC);
        p += put;
        n -= std::size_t(put);
        offset += std::uint64_t(put);
    }
    return true;
}

bool DiskFile::zeroRange(std::uint64_t offset, std::uint64_t n, std::string* error) {
    if (n == 0)
        return true;
    if (!m_blockDevice) {
        // A hole inside the file; beyond its end the file reads as zeros anyway.
        if (offset >= m_size)
            return true;
        // The check above keeps the subtraction from wrapping. With a size of 1,000, an offset of
        // 900 and n of 500, the hole is 100 bytes.
        const std::uint64_t len = std::min(n, m_size - offset);
        if (::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(offset),
                        off_t(len)) == 0)
            return true;
    } else {
        // The request takes a start and a length, both in bytes. If the kernel refuses it, the
        // loop below writes the zeros instead.
        std::uint64_t range[2] = {offset, n};
        if (::ioctl(m_fd, BLKZEROOUT, range) == 0)
            return true;
    }
    // One shared block of zeros, built on first use and never changed; a range of 2.5 MiB goes out
    // as 1, 1 and 0.5 MiB.
    static const std::vector<std::uint8_t> zeros(1 << 20, 0);
    while (n > 0) {
        const std::size_t part = std::size_t(std::min<std::uint64_t>(n, zeros.size()));
        if (!writeAt(zeros.data(), part, offset, error))
            return false;
        offset += part;
        n -= part;
    }
    return true;
}

void DiskFile::startWriteback() {
    ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool DiskFile::sync(std::string* error) {
    if (::fsync(m_fd) != 0)
        return setError(error, m_path + ": sync failed", errno);
    return true;
}

} // namespace obrix::disk
