#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace obrix {

// A shared 32-byte key under which the master and its clients authenticate
// their control messages (HMAC-SHA256), kept in a key file on both sides and
// wiped from memory when it goes. The console's remote requests are signed
// instead (RemoteAuth.h): no client holds anything to sign them with.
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

// The key file: the line "obrix-remote-key 1" and the key as 64
// hexadecimal digits on the next line. Written whole with mode 0600.
bool writeRemoteKeyFile(const std::filesystem::path& path, const RemoteAuthKey& key,
                        std::string* error = nullptr);
// Refuses (with a reason) anything but a regular file that only its owner
// may read or write, and any other content.
std::optional<RemoteAuthKey> readRemoteKeyFile(const std::filesystem::path& path,
                                               std::string* error = nullptr);

} // namespace obrix
