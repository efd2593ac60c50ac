#pragma once

#include "remote/RemoteAuthKey.h"
#include "remote/RemoteDatagram.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace obrix {

// The authentication trailer that follows a request datagram, whose first
// 303 or 859 bytes stay as they are:
//   0   4  "OXA1"
//   4   8  the console's clock when it sent the datagram, milliseconds since
//          1970-01-01 UTC, little-endian
//   12 16  a random nonce, new for every datagram
//   28 32  HMAC-SHA256 under the request key over the datagram and bytes
//          0..27 of the trailer
namespace remote_auth {
inline constexpr std::array<std::uint8_t, 4> kMagic{'O', 'X', 'A', '1'};
inline constexpr std::size_t kTimeOffset = 4;
inline constexpr std::size_t kNonceOffset = 12;
inline constexpr std::size_t kNonceSize = 16;
inline constexpr std::size_t kMacOffset = 28;
inline constexpr std::size_t kMacSize = 32;
inline constexpr std::size_t kTrailerSize = 60;
} // namespace remote_auth

using RemoteClock = std::function<std::chrono::system_clock::time_point()>;
using RemoteNonce = std::array<std::uint8_t, remote_auth::kNonceSize>;
// Fills a nonce; false when the random source fails.
using RemoteNonceSource = std::function<bool(RemoteNonce&)>;
bool randomRemoteNonce(RemoteNonce& nonce);

// The datagram followed by its trailer; nothing when no nonce can be drawn.
std::optional<std::vector<std::uint8_t>>
authenticateDatagram(std::span<const std::uint8_t> datagram, const RemoteAuthKey& key,
                     std::chrono::system_clock::time_point now,
                     const RemoteNonceSource& nonce = randomRemoteNonce);

// Why a client refused a datagram.
enum class RemoteRefusal {
    None,
    Malformed,         // neither layout, or a trailer of the wrong size
    Unauthenticated,   // a key is configured and the datagram has no trailer
    BadTrailer,        // the trailer's tag is wrong
    Forged,            // the HMAC does not match
    Stale,             // the timestamp lies outside the window
    Replayed,          // the nonce was seen before
    Busy,              // the nonce cache is full of live nonces
    ExecuteNotAllowed, // no key, and unauthenticated execute is off
};
std::string_view remoteRefusalText(RemoteRefusal r);

struct RemoteVerifierOptions {
    std::optional<RemoteAuthKey> key;
    // Accepted distance between the sender's and this clock, both ways.
    std::chrono::seconds window{60};
    // Without a key: run execute requests as well as reboots.
    bool allowUnauthenticatedExecute = false;
    std::size_t nonceCapacity = 4096;
    // The nonces live only as long as the program: requests stamped before
    // it started (its start time) are refused as stale, so that nothing
    // sent to an earlier run can be replayed to this one.
    std::optional<std::chrono::system_clock::time_point> notBefore;
};

struct RemoteVerdict {
    std::optional<DecodedRemoteDatagram> request; // set when accepted
    RemoteRefusal refusal = RemoteRefusal::None;
    bool authenticated = false;
    bool accepted() const { return request.has_value(); }
};

// A client's check of every datagram it receives. With a key: only
// datagrams with a valid trailer, inside the window and with a nonce not
// seen before are accepted. Without a key: reboot only, unless execute has
// been allowed explicitly; a trailer is then not checked.
class RemoteRequestVerifier {
public:
    explicit RemoteRequestVerifier(RemoteVerifierOptions options);
    RemoteVerdict verify(std::span<const std::uint8_t> bytes,
                         std::chrono::system_clock::time_point now);
    std::size_t cachedNonces() const { return m_order.size(); }

private:
    struct Seen {
        RemoteNonce nonce;
        std::int64_t timeMs;
    };
    struct NonceHash {
        std::size_t operator()(const RemoteNonce& n) const;
    };
    void forgetOlderThan(std::int64_t ms);

    RemoteVerifierOptions m_options;
    std::deque<Seen> m_order; // in order of arrival
    std::unordered_set<RemoteNonce, NonceHash> m_seen;
};

} // namespace obrix
