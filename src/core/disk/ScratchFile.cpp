/*
 * Keeps one temporary file by its descriptor and path: it is made at full size without data,
 * filled by positioned writes, and copied to a disk by walking its data and hole ranges. create
 * has to succeed before the other operations, which work on the descriptor it opens. The
 * destructor closes and unlinks the file.
 */
#include "disk/ScratchFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace obrix::disk {

ScratchFile::~ScratchFile() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

bool ScratchFile::create(std::uint64_t bytes, std::string* error) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec)
        dir = "/tmp";
    std::string tmpl = (dir / "obrix-scratch.XXXXXX").string();
    // mkostemp replaces the X's inside tmpl, so the real path is known only after this call.
    m_fd = ::mkostemp(tmpl.data(), O_CLOEXEC); // mode 0600
    if (m_fd < 0) {
        *error = "cannot create a scratch file in " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    // Set before the file gets its size, so that the destructor also removes it when ftruncate
    // fails.
    m_path = tmpl;
    if (::ftruncate(m_fd, off_t(bytes)) != 0) {
        *error = m_path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ScratchFile::writeAt(const void* data, std::uint64_t n, std::uint64_t offset,
                          std::string* error) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        // A write may take fewer bytes than asked, so the loop goes on from where it ended; one
        // call asks for at most 1 GiB.
        const ssize_t w = ::pwrite(m_fd, p, std::min<std::uint64_t>(n, 1u << 30), off_t(offset));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            *error = m_path + ": " + (w < 0 ? std::strerror(errno) : "short write");
            return false;
        }
        p += w;
        n -= std::uint64_t(w);
        offset += std::uint64_t(w);
    }
    return true;
}

bool ScratchFile::sync(std::string* error) {
    if (::fsync(m_fd) != 0) {
        *error = m_path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ScratchFile::truncate(std::uint64_t bytes, std::string* error) {
    if (::ftruncate(m_fd, off_t(bytes)) != 0) {
        *error = m_path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ScratchFile::copyTo(DiskFile& disk, std::uint64_t offset, std::uint64_t bytes,
                         std::string* error, bool zeroHoles) {
    std::vector<std::uint8_t> buf(1u << 20);
    off_t at = 0;
    while (std::uint64_t(at) < bytes) {
        // Gives `at` itself when data lies there, and fails when no data follows. With data only
        // from 1 to 2 MiB and `bytes` at 4 MiB, the first round treats 0 to 1 MiB as a hole and
        // copies the next MiB; the second finds no more data and treats 2 to 4 MiB as a hole.
        off_t data = ::lseek(m_fd, at, SEEK_DATA);
        if (data < 0 || std::uint64_t(data) > bytes)
            data = off_t(bytes); // only holes are left
        if (zeroHoles && data > at &&
            !disk.zeroRange(offset + std::uint64_t(at), std::uint64_t(data - at), error))
            return false;
        if (std::uint64_t(data) >= bytes)
            break;
        // The end of the file counts as a hole, so a last data range ends there, or at `bytes` if
        // that comes first.
        off_t hole = ::lseek(m_fd, data, SEEK_HOLE);
        if (hole < 0 || std::uint64_t(hole) > bytes)
            hole = off_t(bytes);
        for (off_t p = data; p < hole;) {
            const std::size_t n = std::size_t(std::min<off_t>(hole - p, off_t(buf.size())));
            const ssize_t r = ::pread(m_fd, buf.data(), n, p);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                *error = m_path + ": " + (r < 0 ? std::strerror(errno) : "cut short");
                return false;
            }
            if (!disk.writeAt(buf.data(), std::size_t(r), offset + std::uint64_t(p), error))
                return false;
            p += r;
        }
        at = hole;
    }
    return true;
}

} // namespace obrix::disk
