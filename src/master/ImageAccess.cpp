/*
 * Opens an image file for reading only when it lies beneath one of the given directories, with no
 * link on the way down from there. openImageBeneath picks the directory by comparing names, then
 * leaves the opening to the kernel's openat2 or, where that call is missing, to a walk part by
 * part. readImageLeadingPart reads the image's description from the same descriptor and rewinds
 * it, so the name is not looked up a second time.
 */
#include "ImageAccess.h"

#include "disk/ByteChannel.h"
#include "disk/ImageStream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace obrix::master {

namespace {

int openBeneath(int dirFd, const std::filesystem::path& relative) {
#ifdef SYS_openat2
    open_how how{};
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the file's type
    // is checked only afterwards.
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, dirFd, relative.c_str(), &how, sizeof how);
    // Only a kernel without openat2 leads to the walk. Other failures, a refused link among them,
    // are final, with errno left for the caller.
    if (fd >= 0 || errno != ENOSYS)
        return int(fd);
#endif
    return openBeneathByWalk(dirFd, relative);
}

} // namespace

int openBeneathByWalk(int dirFd, const std::filesystem::path& relative) {
    // The walk closes each folder as it moves on, so it starts from a copy and leaves dirFd open
    // for its owner.
    int at = ::dup(dirFd);
    if (at < 0)
        return -1;
    std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& name = parts[i].native();
        // These parts would leave the folder or name nothing. EXDEV is also what RESOLVE_BENEATH
        // answers to an escape, so callers see one error for both ways.
        if (name == ".." || name == "/" || name.empty()) {
            ::close(at);
            errno = EXDEV;
            return -1;
        }
        const bool last = i + 1 == parts.size();
        // "a/b.img" opens "a" only as a place to go on from, and "b.img" for reading. O_NOFOLLOW
        // applies to the last part of a path, hence one openat per part.
        const int flags = last ? O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW
                               : O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
        const int next = ::openat(at, name.c_str(), flags);
        const int e = errno;
        ::close(at);
        if (next < 0) {
            // O_NOFOLLOW on a link says ELOOP; a link where a folder was
            // expected says ENOTDIR.
            errno = e == ENOTDIR && !last ? ELOOP : e;
            return -1;
        }
        at = next;
    }
    return at;
}

int openImageBeneath(const std::filesystem::path& file,
                     const std::vector<std::filesystem::path>& dirs, std::string* why) {
    const std::filesystem::path wanted = file.lexically_normal();
    for (const auto& dir : dirs) {
        const std::filesystem::path base = dir.lexically_normal();
        const std::filesystem::path relative = wanted.lexically_relative(base);
        // By names alone, /srv/img/a/b.img in /srv/img gives "a/b.img". /srv/img2/b.img gives
        // "../img2/b.img" and is passed over.
        if (relative.empty() || relative == "." || *relative.begin() == "..")
            continue;
        // Links in the directory's own path are followed; the ban applies below it.
        const int dirFd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0)
            continue;
        const int fd = openBeneath(dirFd, relative);
        const int e = errno;
        ::close(dirFd);
        // The first directory that matches and opens decides; a failure here is not tried again in
        // a later one.
        if (fd < 0) {
            *why =
                "Image file " + file.string() +
                (e == ELOOP || e == EXDEV ? " is reached through a link: not sent"
                                          : " cannot be opened: " + std::string(std::strerror(e)));
            return -1;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            *why = "Image file " + file.string() + " is not a regular file";
            return -1;
        }
        // Blocking again: the sender's feed waits on its reads.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    *why = "Image file " + file.string() + " is outside the image directories";
    return -1;
}

bool readImageLeadingPart(int fd, const std::filesystem::path& file, ImageInfo& info,
                          std::string* why) {
    disk::FdSource source(fd);
    disk::ImageStreamReader reader(source, 1);
    DescriptionBlock description{};
    const bool ok = reader.readLeadingPart(info, description);
    if (!ok)
        *why = "Image file " + file.string() + " is not an image: " + reader.error();
    // The rewind is tried even when the description could not be read, and if it fails too, its
    // message replaces the first.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        *why = "Image file " + file.string() + " cannot be read again: " + std::strerror(errno);
        return false;
    }
    return ok;
}

} // namespace obrix::master
