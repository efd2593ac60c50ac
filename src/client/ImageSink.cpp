/*
 * Puts a received image stream onto a disk, either through the restore code or byte for byte, and
 * measures a disk's size. Both sinks read fd to its end without closing it, which stays with the
 * caller, and report the outcome in a SinkResult instead of throwing for a failed read or write.
 */
#include "ImageSink.h"

#include "disk/ByteChannel.h"
#include "disk/ImageRestore.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrix::client {

std::uint64_t diskSize(const std::filesystem::path& target, std::string* error) {
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO without a writer.
    int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (error)
            *error = target.string() + ": " + std::strerror(errno);
        return 0;
    }
    // Zeroed so that a failed fstat matches neither file type below and gives size 0.
    struct stat st {};
    std::uint64_t size = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        size = static_cast<std::uint64_t>(st.st_size);
    else if (S_ISBLK(st.st_mode) && ::ioctl(fd, BLKGETSIZE64, &size) != 0)
        size = 0;
    else if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode) && error)
        *error = target.string() + ": neither a disk nor a regular file";
    ::close(fd);
    return size;
}

SinkResult DiskImageSink::restore(int fd, const std::filesystem::path& target,
                                  const CImageRef* plan) {
    // The same stop flag goes to the source and to restoreImage.
    disk::FdSource source(fd, &m_stop);
    disk::RestoreOptions options;
    options.plan = plan;
    const disk::RestoreResult restored =
        disk::restoreImage(source, target.string(), options, nullptr, &m_stop);
    SinkResult r;
    r.partitioned = true;
    r.ok = restored.ok;
    r.bytes = restored.bytesRead;
    r.error = restored.error;
    // Makes sure a failed restore carries some reason.
    if (!r.ok && r.error.empty())
        r.error = "the restore failed";
    if (r.ok)
        for (const disk::RestoredPartition& p : restored.partitions)
            r.partitions.push_back({{target, p.offset, p.size}, p});
    return r;
}

SinkResult RawImageSink::restore(int fd, const std::filesystem::path& target,
                                 const CImageRef* /*plan*/) {
    SinkResult r;
    // Neither O_CREAT nor O_TRUNC is given, so the target must exist and keeps its length;
    // O_NOFOLLOW refuses a symbolic link as the last part of the path.
    int out = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (out < 0 || ::fstat(out, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        r.error = target.string() + ": " +
                  (out < 0 ? std::strerror(errno) : "neither a disk nor a regular file");
        if (out >= 0)
            ::close(out);
        return r;
    }
    std::vector<char> buf(1 << 20);
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            r.error = std::string("reading the image stream: ") + std::strerror(errno);
            break;
        }
        if (n == 0) {
            r.ok = true;
            break;
        }
        // write may take less than asked: if 600 of 1000 bytes go out, the next round starts at
        // 600 with 400 left.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                r.error = target.string() + ": " + (w < 0 ? std::strerror(errno) : "disk full");
                ::close(out);
                return r;
            }
            done += w;
        }
        // Counted only once the whole chunk is written, so a chunk that fails midway is not
        // included.
        r.bytes += static_cast<std::uint64_t>(n);
    }
    // Write errors can surface as late as fsync or close, so ok is withdrawn if either fails. The
    // close check leaves an earlier error in place.
    if (r.ok && ::fsync(out) != 0) {
        r.ok = false;
        r.error = target.string() + ": " + std::strerror(errno);
    }
    if (::close(out) != 0 && r.ok) {
        r.ok = false;
        r.error = target.string() + ": " + std::strerror(errno);
    }
    return r;
}

} // namespace obrix::client
