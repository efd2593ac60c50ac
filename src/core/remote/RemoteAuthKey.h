#pragma once

#include "remote/PasswordArea.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace obrix {

// The key under which the console authenticates its remote requests. It is
// derived from the remote-control password once the user has passed the
// password check, lives only in memory on the console's side and is wiped
// when it goes; the clients keep it in a key file of their own.
class RemoteAuthKey {
public:
    static constexpr std::size_t kSize = 32;
    using Bytes = std::array<std::uint8_t, kSize>;

    RemoteAuthKey() = default;
    explicit RemoteAuthKey(const Bytes& b) : m_bytes(b) {}
    RemoteAuthKey(const RemoteAuthKey&) = default;
    RemoteAuthKey& operator=(const RemoteAuthKey&) = default;
    ~RemoteAuthKey();

    const Bytes& bytes() const { return m_bytes; }
    bool operator==(const RemoteAuthKey& o) const;

private:
    Bytes m_bytes{};
};

// PBKDF2-HMAC-SHA256 of the password at the stored digest's cost, salted
// with a fixed label and the whole 16-byte area: a salt the stored digest
// never uses, and a new key whenever the password is stamped again. Does not
// check the password; nothing when the area holds no password.
std::optional<RemoteAuthKey> deriveRemoteAuthKey(const StampArea& area, std::string_view password);

// The key, only when `password` passes the area's check.
std::optional<RemoteAuthKey> unlockRemoteAuthKey(const PasswordArea& area,
                                                 std::string_view password);

// The client's key file: the line "obrix-remote-key 1" and the key as 64
// hexadecimal digits on the next line. Written whole with mode 0600.
bool writeRemoteKeyFile(const std::filesystem::path& path, const RemoteAuthKey& key,
                        std::string* error = nullptr);
// Refuses (with a reason) anything but a regular file that only its owner
// may read or write, and any other content.
std::optional<RemoteAuthKey> readRemoteKeyFile(const std::filesystem::path& path,
                                               std::string* error = nullptr);

} // namespace obrix
