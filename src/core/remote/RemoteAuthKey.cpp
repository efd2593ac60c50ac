/*
 * Stores a 32-byte shared key as a small text file, reads it back, and compares and erases it in
 * memory. Writing builds the whole text and hands it to the key-file helper; reading accepts only
 * that same layout, so a change of format has to be made on both sides. Each direction wipes its
 * own text buffer before it returns.
 */
#include "remote/RemoteAuthKey.h"

#include "remote/KeyFile.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

namespace obrix {

namespace {

constexpr std::string_view kKeyFileHeader = "obrix-remote-key 1\n";
// 19 header characters, 64 digits and the final newline make 84, which serves both as the read
// limit and as the exact size required.
constexpr std::size_t kKeyFileSize = kKeyFileHeader.size() + 2 * RemoteAuthKey::kSize + 1;

void setError(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
}

} // namespace

RemoteAuthKey::~RemoteAuthKey() {
    OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
}

bool RemoteAuthKey::operator==(const RemoteAuthKey& o) const {
    // The time taken does not depend on where the bytes differ, which memcmp does not promise.
    return CRYPTO_memcmp(m_bytes.data(), o.m_bytes.data(), kSize) == 0;
}

bool writeRemoteKeyFile(const std::filesystem::path& path, const RemoteAuthKey& key,
                        std::string* error) {
    std::string text(kKeyFileHeader);
    text += hexDigits(key.bytes().data(), key.bytes().size());
    text += '\n';
    const bool ok = writeKeyFileText(path, text, 0600, error);
    OPENSSL_cleanse(text.data(), text.size());
    return ok;
}

std::optional<RemoteAuthKey> readRemoteKeyFile(const std::filesystem::path& path,
                                               std::string* error) {
    auto text = readKeyFileText(path, kKeyFileSize, KeyFileAccess::Private, error);
    if (!text)
        return std::nullopt;
    std::optional<RemoteAuthKey> result;
    if (text->size() == kKeyFileSize && std::string_view(*text).starts_with(kKeyFileHeader) &&
        text->back() == '\n') {
        RemoteAuthKey::Bytes bytes{};
        if (parseHexDigits(std::string_view(*text).substr(kKeyFileHeader.size(), 2 * bytes.size()),
                           bytes.data(), bytes.size()))
            result = RemoteAuthKey(bytes);
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
    // Done for refused content as well, since a malformed file may still hold key digits.
    OPENSSL_cleanse(text->data(), text->size());
    if (!result)
        setError(error, path.string() + ": not a remote-control key file");
    return result;
}

} // namespace obrix
