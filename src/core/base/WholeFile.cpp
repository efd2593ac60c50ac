/*
 * Reads whole files up to a size cap, and replaces whole files so that a reader finds either the
 * old content or the new. A write resolves links to the real target, checks it, fills a temporary
 * beside it, flushes that and renames it over the target. The temporary's name carries the
 * writer's process id, which lets a later write in the same directory remove what a dead process
 * left behind. The times of those scans are shared by the whole process under one mutex.
 */
#include "base/WholeFile.h"

#include "base/RetryingOpen.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace obrix {

namespace {

// temporaryNameFor writes this mark and temporaryOwner searches for it, so a change here makes
// temporaries already on disk unrecognisable.
constexpr std::string_view kTemporaryMark = ".obrix-tmp.";
// Long enough to tell the temporary's file apart, short enough that the
// temporary's name stays within the usual 255-byte limit.
constexpr std::size_t kTemporaryNameKeep = 200;
constexpr int kMaxLinks = 40;

void setError(std::string* error, std::string_view what, int err) {
    if (error)
        *error = std::string(what) + ": " + std::strerror(err);
}

// Empty text fails, so a missing process id or random part is refused rather than passing for want
// of a bad character.
bool allOf(std::string_view s, bool (*pred)(char)) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!pred(c))
            return false;
    return true;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Nine digits at most keep the value below 1,000,000,000, so neither the sum nor the later cast to
// pid_t overflows. Zero is refused because kill() with 0 addresses the caller's whole process
// group.
std::optional<long> parsePid(std::string_view s) {
    if (!allOf(s, isDigit) || s.size() > 9)
        return std::nullopt;
    long v = 0;
    for (char c : s)
        v = v * 10 + (c - '0');
    if (v <= 0)
        return std::nullopt;
    return v;
}

// The temporary lies in the target's own directory because rename cannot cross file systems. For
// /srv/jobs.dat and process 4321 the name is like /srv/.jobs.dat.obrix-tmp.4321.0a1b2c3d.
std::filesystem::path temporaryNameFor(const std::filesystem::path& target) {
    thread_local std::mt19937 random{std::random_device{}()};
    std::string name = target.filename().string();
    if (name.size() > kTemporaryNameKeep)
        name.resize(kTemporaryNameKeep);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "%ld.%08x", long(::getpid()), unsigned(random()));
    return target.parent_path() / ("." + name + std::string(kTemporaryMark) + suffix);
}

// Flushes the directory entry, so that a finished rename survives a crash. It reports no failure:
// by then the file has already been replaced.
void syncDirectory(const std::filesystem::path& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The file-creation mask, read without changing it (umask(2) can only be
// read by setting it, which would race with other threads).
mode_t currentUmask() {
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                found = true;
                break;
            }
        std::fclose(f);
        if (found)
            return mode_t(mask & 0777);
    }
    // Without a readable Umask line the common mask 022 is assumed, which gives new files mode
    // 0644.
    return 022;
}

// write() may take only part of the data, so the loop goes on from where it stopped. A return of
// zero is turned into EIO, as it would otherwise loop forever without an errno to report.
bool writeAll(int fd, std::string_view data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= std::size_t(n);
    }
    return true;
}

} // namespace

std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::size_t maxSize,
                                         std::string* error) {
    std::string data;
    if (!readWholeFileInto(path, maxSize, data, error))
        return std::nullopt;
    return data;
}

bool readWholeFileInto(const std::filesystem::path& path, std::size_t maxSize, std::string& data,
                       std::string* error) {
    // This open may wait up to about a minute for a busy file, so the call can block for that
    // long.
    FilePtr f = retryingOpen(path, "rb");
    if (!f) {
        const int err = errno;
        if (isNotRegularFileError(err)) {
            if (error)
                *error = path.string() + " is not a regular file";
        } else {
            setError(error, "cannot open " + path.string(), err);
        }
        return false;
    }
    struct stat st {};
    if (::fstat(fileno(f.get()), &st) != 0) {
        setError(error, "cannot examine " + path.string(), errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        if (error)
            *error = path.string() + " is not a regular file";
        return false;
    }
    // The cap is tested before the buffer is sized, so an oversized file costs no memory.
    if (static_cast<std::uint64_t>(st.st_size) > maxSize) {
        if (error)
            *error = path.string() + " is too large";
        return false;
    }
    // From here on `data` is overwritten, and a later failure leaves it partly filled; its content
    // counts only when the result is true. A file that shrank since fstat gives a short read,
    // which is a failure too.
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = data.empty() ? 0 : std::fread(data.data(), 1, data.size(), f.get());
    if (got != data.size() || std::ferror(f.get())) {
        setError(error, "cannot read " + path.string(), errno ? errno : EIO);
        return false;
    }
    // A file that grew while we read it is read to its new end, within the cap.
    char more[4096];
    while (std::size_t n = std::fread(more, 1, sizeof more, f.get())) {
        // The cap holds for the growth as well: with a cap of 100 and 90 bytes read, 10 more are
        // accepted and 11 are refused.
        if (data.size() + n > maxSize) {
            if (error)
                *error = path.string() + " is too large";
            return false;
        }
        data.append(more, n);
    }
    return true;
}

// Follows the last component until it is no link. A missing file is a valid answer, so a dangling
// link yields the path it points to and a write creates the file there. None is returned with
// errno set, to ELOOP when the links do not end.
std::optional<std::filesystem::path> resolveLinks(const std::filesystem::path& path) {
    std::filesystem::path p = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return p;
            return std::nullopt;
        }
        if (!S_ISLNK(st.st_mode))
            return p;
        // The extra byte shows truncation: a 10-byte link gets a buffer of 11, so a result of 11
        // means it has grown. Some file systems report size 0 for links, hence the 255.
        std::string target(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
        if (n < 0)
            return std::nullopt;
        if (std::size_t(n) >= target.size()) {
            // The link changed while we read it; look again.
            continue;
        }
        target.resize(std::size_t(n));
        const std::filesystem::path next(target);
        // A relative link counts from the directory holding the link: a/cur pointing to ../b/x
        // becomes a/../b/x.
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    errno = ELOOP;
    return std::nullopt;
}

// Gives the process id in a temporary's name, or none for other names. Removal relies on this
// answer, so each part must match exactly to keep ordinary files from being taken for temporaries.
std::optional<long> temporaryOwner(std::string_view name) {
    // ".NAME.obrix-tmp.PID.RANDOM"
    if (name.size() > 1 && name.front() == '.') {
        // The last mark is taken, since the target's own name may contain the same text.
        const auto mark = name.rfind(kTemporaryMark);
        if (mark != std::string_view::npos && mark > 0) {
            const std::string_view rest = name.substr(mark + kTemporaryMark.size());
            const auto dot = rest.find('.');
            if (dot != std::string_view::npos && allOf(rest.substr(dot + 1), isHex))
                return parsePid(rest.substr(0, dot));
        }
    }
    // The earlier form, "NAME.PID-SALT-COUNTER.tmp", which crashed writers
    // may have left behind.
    constexpr std::string_view kOldEnd = ".tmp";
    if (name.size() > kOldEnd.size() && name.ends_with(kOldEnd)) {
        const std::string_view stem = name.substr(0, name.size() - kOldEnd.size());
        const auto dash2 = stem.rfind('-');
        if (dash2 == std::string_view::npos || !allOf(stem.substr(dash2 + 1), isDigit))
            return std::nullopt;
        const auto dash1 = stem.rfind('-', dash2 == 0 ? 0 : dash2 - 1);
        // A distance of 9 leaves exactly 8 characters between the dashes. In
        // "jobs.dat.4321-0a1b2c3d-7.tmp" the salt is "0a1b2c3d", and the digits between the last
        // dot before it and the first dash give 4321.
        if (dash1 == std::string_view::npos || dash2 - dash1 != 9 ||
            !allOf(stem.substr(dash1 + 1, 8), isHex))
            return std::nullopt;
        const auto dot = stem.rfind('.', dash1);
        if (dot == std::string_view::npos || dot == 0)
            return std::nullopt;
        return parsePid(stem.substr(dot + 1, dash1 - dot - 1));
    }
    return std::nullopt;
}

std::size_t removeStaleTemporaries(const std::filesystem::path& dir) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return 0;
    const long self = long(::getpid());
    std::size_t removed = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name(e->d_name);
        const auto owner = temporaryOwner(name);
        // Our own process may be writing on another thread right now, so its temporaries are left
        // alone.
        if (!owner || *owner == self)
            continue;
        // Only a process that is certainly gone leaves its temporary: one we
        // may not signal (another user's) still runs.
        if (::kill(pid_t(*owner), 0) == 0 || errno != ESRCH)
            continue;
        struct stat st {};
        // Names are looked up relative to the open directory, so renaming that directory during
        // the scan cannot turn the removal elsewhere. A link or anything else that is not a
        // regular file stays.
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::unlinkat(::dirfd(d), e->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(d);
    return removed;
}

namespace {

// Both the clock and the times are touched only with the mutex held. The clock is called under
// that lock, so a replacement must not call temporaryScanDue itself or it would deadlock.
struct TemporaryScans {
    std::mutex mutex;
    ScopedTemporaryScanClock::Clock clock; // none: the steady clock
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> last;
};

TemporaryScans& temporaryScans() {
    static TemporaryScans scans;
    return scans;
}

} // namespace

// A true answer also records the time, so asking counts as scanning: the caller is expected to
// scan at once, and others asking within the interval get false.
bool temporaryScanDue(const std::filesystem::path& dir) {
    TemporaryScans& scans = temporaryScans();
    std::lock_guard lock(scans.mutex);
    const auto now = scans.clock ? scans.clock() : std::chrono::steady_clock::now();
    // Keyed by the directory as written; another spelling of the same one at
    // most costs one more scan.
    auto [it, first] = scans.last.try_emplace(dir.empty() ? std::string(".") : dir.string(), now);
    if (first)
        return true;
    if (now - it->second < kTemporaryScanInterval)
        return false;
    it->second = now;
    return true;
}

ScopedTemporaryScanClock::ScopedTemporaryScanClock(Clock clock) {
    TemporaryScans& scans = temporaryScans();
    std::lock_guard lock(scans.mutex);
    scans.clock = std::move(clock);
    // Times taken from another clock cannot be compared with the new one's, so each directory
    // starts afresh and is due at its next check.
    scans.last.clear();
}

ScopedTemporaryScanClock::~ScopedTemporaryScanClock() {
    TemporaryScans& scans = temporaryScans();
    std::lock_guard lock(scans.mutex);
    // This returns to the steady clock, not to the clock of an enclosing scope.
    scans.clock = nullptr;
    scans.last.clear();
}

namespace {

// Device and inode numbers identify a directory however it is spelled, so "a/../b" and "b" match.
// If either cannot be examined the answer is no, which makes the write refuse.
bool sameDirectory(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.empty() ? "." : a.c_str(), &sa) == 0 &&
           ::stat(b.empty() ? "." : b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool replaceWhole(const std::filesystem::path& path, std::string_view data, std::string* error,
                  bool linksStayInDirectory);

} // namespace

bool writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::string* error) {
    return replaceWhole(path, data, error, false);
}

bool writeSharedFileAtomically(const std::filesystem::path& path, std::string_view data,
                               std::string* error) {
    return replaceWhole(path, data, error, true);
}

namespace {

// Nothing at the target changes before the rename, so a failure up to and including that step
// leaves the old file as it was. Failures after the empty-name check also leave their cause in
// errno.
bool replaceWhole(const std::filesystem::path& path, std::string_view data, std::string* error,
                  bool linksStayInDirectory) {
    if (path.empty()) {
        if (error)
            *error = "no file name";
        return false;
    }
    // A symbolic link stays: the file it leads to is replaced.
    const auto resolved = resolveLinks(path);
    if (!resolved) {
        setError(error, "cannot write " + path.string(), errno);
        return false;
    }
    const std::filesystem::path& target = *resolved;
    // Only a path that really went through a link is tested. In a shared directory another user
    // could otherwise point a link at a file elsewhere and have this process replace it.
    if (linksStayInDirectory && target != path &&
        !sameDirectory(target.parent_path(), path.parent_path())) {
        errno = EPERM;
        if (error)
            *error = "cannot write " + path.string() + ": a link that leads out of its directory";
        return false;
    }

    struct stat old {};
    bool replacing = false;
    if (::stat(target.c_str(), &old) == 0) {
        if (S_ISDIR(old.st_mode)) {
            errno = EISDIR;
            setError(error, "cannot write " + path.string(), EISDIR);
            return false;
        }
        if (!S_ISREG(old.st_mode)) {
            errno = kNotRegularFileError;
            if (error)
                *error = path.string() + " is not a regular file";
            return false;
        }
        // The user made it read-only; renaming over it would ignore that.
        if ((old.st_mode & S_IWUSR) == 0) {
            errno = EACCES;
            setError(error, "cannot write " + path.string(), EACCES);
            return false;
        }
        // `old` is filled only on this branch; its owner and mode are used later just when this
        // flag is set.
        replacing = true;
    } else if (errno != ENOENT) {
        setError(error, "cannot write " + path.string(), errno);
        return false;
    }

    const std::filesystem::path dir = target.parent_path();
    if (temporaryScanDue(dir))
        removeStaleTemporaries(dir);

    std::filesystem::path tmp;
    int fd = -1;
    // Only a name already taken is worth a new random name; other errors end the loop. O_EXCL
    // ensures the file is newly made by us, and mode 0600 keeps the content private until the
    // final mode is set.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tmp = temporaryNameFor(target);
        fd = retryingOpenDescriptor(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int err = errno;
        setError(error, "cannot create " + tmp.string(), err);
        errno = err;
        return false;
    }

    // fchmod ignores the creation mask, so it is applied by hand: 0666 with mask 022 gives 0644,
    // as an ordinary create would.
    mode_t mode = 0666 & ~currentUmask();
    if (replacing) {
        mode = old.st_mode & 07777;
        // The owner can be kept only by a privileged process; the group by
        // an owner who belongs to it.
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
            ::fchown(fd, old.st_uid, old.st_gid) != 0)
            (void)::fchown(fd, uid_t(-1), old.st_gid);
    }
    // The mode is set after the ownership because a change of owner may clear the set-user-ID and
    // set-group-ID bits.
    bool ok = ::fchmod(fd, mode) == 0;
    ok = ok && writeAll(fd, data);
    // The content must reach the disk before the rename does, or a crash could leave the target's
    // name on an empty or partial file.
    ok = ok && ::fsync(fd) == 0;
    // The chain stops at the first failed step, so errno still belongs to that step here, before
    // close can change it.
    int err = errno;
    // Some file systems report a failed write only at close, so this counts as a write error
    // unless an earlier one is already being reported.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        setError(error, "cannot write " + path.string(), err);
        ::unlink(tmp.c_str());
        errno = err;
        return false;
    }
    // The switch is a single step: a reader that has the old file open keeps reading the old
    // content, and a new open gets the new file.
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        err = errno;
        setError(error, "cannot replace " + path.string(), err);
        ::unlink(tmp.c_str());
        errno = err;
        return false;
    }
    syncDirectory(dir);
    return true;
}

} // namespace

} // namespace obrix
