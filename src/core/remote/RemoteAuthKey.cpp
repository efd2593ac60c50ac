#include "remote/RemoteAuthKey.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrix {

namespace {

constexpr std::string_view kKeySaltLabel = "obrix remote-control request key";
constexpr std::string_view kKeyFileHeader = "obrix-remote-key 1\n";
constexpr std::size_t kKeyFileSize = kKeyFileHeader.size() + 2 * RemoteAuthKey::kSize + 1;

void setError(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

RemoteAuthKey::~RemoteAuthKey() {
    OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
}

bool RemoteAuthKey::operator==(const RemoteAuthKey& o) const {
    return CRYPTO_memcmp(m_bytes.data(), o.m_bytes.data(), kSize) == 0;
}

std::optional<RemoteAuthKey> deriveRemoteAuthKey(const StampArea& area, std::string_view password) {
    if (isNoPasswordPattern(area))
        return std::nullopt;
    std::array<std::uint8_t, kKeySaltLabel.size() + kStampAreaSize> salt{};
    std::memcpy(salt.data(), kKeySaltLabel.data(), kKeySaltLabel.size());
    std::memcpy(salt.data() + kKeySaltLabel.size(), area.data(), area.size());
    // At the stored digest's own cost; an area of the older form is stamped
    // with fewer rounds than a key that guards the clients deserves.
    int rounds = digestRoundsOf(area);
    if (rounds == kLegacyDigestRounds)
        rounds = digestRounds(kDefaultDigestCost);
    RemoteAuthKey::Bytes bytes{};
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), rounds, EVP_sha256(),
                          static_cast<int>(bytes.size()), bytes.data()) != 1)
        return std::nullopt;
    RemoteAuthKey key(bytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return key;
}

std::optional<RemoteAuthKey> unlockRemoteAuthKey(const PasswordArea& area,
                                                 std::string_view password) {
    if (!area.hasPassword() || !area.checkPassword(password))
        return std::nullopt;
    return deriveRemoteAuthKey(area.area(), password);
}

bool writeRemoteKeyFile(const std::filesystem::path& path, const RemoteAuthKey& key,
                        std::string* error) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(kKeyFileHeader);
    for (std::uint8_t b : key.bytes()) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    text += '\n';

    // Created with its final mode, so the key is never readable by others,
    // not even for a moment; renamed over the target once it is on disk.
    std::filesystem::path temp = path;
    temp += ".tmp-" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        setError(error, temp.string() + ": " + std::strerror(errno));
        OPENSSL_cleanse(text.data(), text.size());
        return false;
    }
    bool ok = ::fchmod(fd, 0600) == 0 &&
              ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              ::fsync(fd) == 0;
    const int writeErrno = errno;
    OPENSSL_cleanse(text.data(), text.size());
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    setError(error, path.string() + ": " + std::strerror(ok ? errno : writeErrno));
    ::unlink(temp.c_str());
    return false;
}

std::optional<RemoteAuthKey> readRemoteKeyFile(const std::filesystem::path& path,
                                               std::string* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        setError(error, path.string() + ": " + std::strerror(errno));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        setError(error, path.string() + ": not a regular file");
        return std::nullopt;
    }
    if (st.st_mode & 077) {
        ::close(fd);
        setError(error, path.string() + ": others may read or change it (chmod 600 it)");
        return std::nullopt;
    }
    std::array<char, kKeyFileSize + 1> buf{};
    ssize_t n = ::read(fd, buf.data(), buf.size());
    ::close(fd);
    std::optional<RemoteAuthKey> result;
    std::string_view text(buf.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    if (text.size() == kKeyFileSize && text.starts_with(kKeyFileHeader) && text.back() == '\n') {
        RemoteAuthKey::Bytes bytes{};
        bool ok = true;
        for (std::size_t i = 0; i < bytes.size() && ok; ++i) {
            int hi = hexValue(text[kKeyFileHeader.size() + 2 * i]);
            int lo = hexValue(text[kKeyFileHeader.size() + 2 * i + 1]);
            ok = hi >= 0 && lo >= 0;
            bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
        }
        if (ok)
            result = RemoteAuthKey(bytes);
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
    OPENSSL_cleanse(buf.data(), buf.size());
    if (!result)
        setError(error, path.string() + ": not a remote-control key file");
    return result;
}

} // namespace obrix
