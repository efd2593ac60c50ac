/*
 * Writes and reads small key files under strict rules for file type, owner and mode, and converts
 * bytes to and from hexadecimal text. A write fills a temporary file beside the target and then
 * renames it, so a reader sees the old content or the new, never a part. A read checks the open
 * descriptor rather than the path, so the file that passed is the file read. Failures come back as
 * false or nothing, and the file functions add a reason when the caller gave an error string.
 */
#include "remote/KeyFile.h"

#include "base/HexDigits.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrix {

namespace {

void setKeyFileError(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
}

} // namespace

bool writeKeyFileText(const std::filesystem::path& path, const std::string& text, unsigned mode,
                      std::string* error) {
    std::filesystem::path temp = path;
    temp += ".tmp-" + std::to_string(::getpid());
    // O_EXCL turns an existing file of this name into an error instead of writing into it. The
    // name holds only the process id, so two threads writing the same path at once would collide
    // here.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        setKeyFileError(error, temp.string() + ": " + std::strerror(errno));
        return false;
    }
    // The umask may have taken bits away, never added them; set exactly.
    bool ok = ::fchmod(fd, mode) == 0 &&
              ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              ::fsync(fd) == 0;
    // close() may change errno, so the reason for a failed write step is kept first.
    const int writeErrno = errno;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    setKeyFileError(error, path.string() + ": " + std::strerror(ok ? errno : writeErrno));
    ::unlink(temp.c_str());
    return false;
}

std::optional<std::string> readKeyFileText(const std::filesystem::path& path, std::size_t maxSize,
                                           KeyFileAccess access, std::string* error) {
    // O_NONBLOCK keeps open() from waiting for a writer when the path is a FIFO, which the check
    // below then turns away.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        setKeyFileError(error, path.string() + ": " + std::strerror(errno));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        setKeyFileError(error, path.string() + ": not a regular file");
        return std::nullopt;
    }
    const uid_t me = ::geteuid();
    const bool ownerOk = st.st_uid == me || (access == KeyFileAccess::Public && st.st_uid == 0);
    if (!ownerOk) {
        ::close(fd);
        setKeyFileError(error, path.string() + ": owned by another user (user " +
                                   std::to_string(st.st_uid) + ")");
        return std::nullopt;
    }
    // Private forbids all group and other bits, Public just their write bits: mode 0644 & 022 is 0
    // and passes, while 0644 & 077 is 044 and is refused.
    const mode_t forbidden = access == KeyFileAccess::Private ? 077 : 022;
    if (st.st_mode & forbidden) {
        ::close(fd);
        setKeyFileError(error,
                        path.string() + (access == KeyFileAccess::Private
                                             ? ": others may read or change it (chmod 600 it)"
                                             : ": others may change it (chmod 644 it)"));
        return std::nullopt;
    }
    // One byte beyond the limit is requested, so an oversized file shows itself: with maxSize 64,
    // got reaches 65 only when the file holds more than 64 bytes.
    std::string text(maxSize + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got > maxSize) {
        OPENSSL_cleanse(text.data(), text.size());
        setKeyFileError(error, path.string() + ": too large for a key file");
        return std::nullopt;
    }
    // Shrinking keeps the buffer: nothing of the secret is left behind in
    // freed memory by a reallocation.
    text.resize(got);
    return text;
}

std::string hexDigits(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        // High nibble first: 0xA3 gives index 10, 'a', then index 3, '3'.
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

// Bytes before a bad digit are already stored in `out` when this returns false, so use its content
// only after true.
bool parseHexDigits(std::string_view text, unsigned char* out, std::size_t size) {
    if (text.size() != 2 * size)
        return false;
    for (std::size_t i = 0; i < size; ++i) {
        const int hi = hexDigitValue(text[2 * i]);
        const int lo = hexDigitValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

} // namespace obrix
