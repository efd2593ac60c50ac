#include "base/WholeFile.h"

#include "base/RetryingOpen.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace obrix {

namespace {

void setError(std::string* error, std::string_view what, int err) {
    if (error)
        *error = std::string(what) + ": " + std::strerror(err);
}

std::filesystem::path temporaryNameFor(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%d-%08x-%u.tmp", int(getpid()), salt, counter++);
    std::filesystem::path tmp = target;
    tmp += suffix;
    return tmp;
}

void syncDirectoryOf(const std::filesystem::path& target) {
    std::filesystem::path dir = target.parent_path();
    if (dir.empty())
        dir = ".";
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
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
    FilePtr f = retryingOpen(path, "rb");
    if (!f) {
        setError(error, "cannot open " + path.string(), errno);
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
    if (static_cast<std::uint64_t>(st.st_size) > maxSize) {
        if (error)
            *error = path.string() + " is too large";
        return false;
    }
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = data.empty() ? 0 : std::fread(data.data(), 1, data.size(), f.get());
    if (got != data.size() || std::ferror(f.get())) {
        setError(error, "cannot read " + path.string(), errno ? errno : EIO);
        return false;
    }
    // A file that grew while we read it is read to its new end, within the cap.
    char more[4096];
    while (std::size_t n = std::fread(more, 1, sizeof more, f.get())) {
        if (data.size() + n > maxSize) {
            if (error)
                *error = path.string() + " is too large";
            return false;
        }
        data.append(more, n);
    }
    return true;
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::string* error) {
    if (path.empty()) {
        if (error)
            *error = "no file name";
        return false;
    }
    const std::filesystem::path tmp = temporaryNameFor(path);
    // "x" creates the temporary exclusively; the mode honours the umask as a
    // plain create would.
    FilePtr f = retryingOpen(tmp, "wbxe");
    if (!f) {
        setError(error, "cannot create " + tmp.string(), errno);
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::fchmod(fileno(f.get()), st.st_mode & 07777);

    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f.get()) == data.size();
    ok = ok && std::fflush(f.get()) == 0;
    ok = ok && ::fsync(fileno(f.get())) == 0;
    int err = errno;
    if (std::fclose(f.release()) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        setError(error, "cannot write " + path.string(), err);
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        setError(error, "cannot replace " + path.string(), errno);
        ::unlink(tmp.c_str());
        return false;
    }
    syncDirectoryOf(path);
    return true;
}

} // namespace obrix
