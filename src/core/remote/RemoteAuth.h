#pragma once

#include "remote/RemoteDatagram.h"
#include "remote/SigningKey.h"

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

// The signed trailer that follows a request datagram, whose first 303 or
// 859 bytes stay as they are:
//   0   4  "OXS1"
//   4   8  the console's clock when it signed the datagram, milliseconds
//          since 1970-01-01 UTC, little-endian
//   12 16  a random nonce, new for every datagram
//   28 64  Ed25519 signature under the console's signing key over the
//          datagram and bytes 0..27 of the trailer
namespace remote_auth {
inline constexpr std::array<std::uint8_t, 4> kMagic{'O', 'X', 'S', '1'};
inline constexpr std::size_t kTimeOffset = 4;
inline constexpr std::size_t kNonceOffset = 12;
inline constexpr std::size_t kNonceSize = 16;
inline constexpr std::size_t kSignatureOffset = 28;
inline constexpr std::size_t kTrailerSize = kSignatureOffset + kSignatureSize; // 92
} // namespace remote_auth

using RemoteClock = std::function<std::chrono::system_clock::time_point()>;
using RemoteNonce = std::array<std::uint8_t, remote_auth::kNonceSize>;
// Fills a nonce; false when the random source fails.
using RemoteNonceSource = std::function<bool(RemoteNonce&)>;
bool randomRemoteNonce(RemoteNonce& nonce);

// The length of a request datagram a kind byte announces; 0 for any other.
std::size_t remoteDatagramLength(std::uint8_t kind);

// The datagram followed by its signed trailer; nothing when no nonce can be
// drawn.
std::optional<std::vector<std::uint8_t>>
signDatagram(std::span<const std::uint8_t> datagram, const SigningKey& key,
             std::chrono::system_clock::time_point now,
             const RemoteNonceSource& nonce = randomRemoteNonce);

// Signs the request datagrams of one request: with the key in this process,
// or through the password helper where the key is out of this user's reach.
class RequestSigner {
public:
    virtual ~RequestSigner() = default;
    // The datagram followed by its trailer; nothing when it cannot be signed
    // (the request then ends like a failed send).
    virtual std::optional<std::vector<std::uint8_t>>
    sign(std::span<const std::uint8_t> datagram) = 0;
};

class KeyRequestSigner final : public RequestSigner {
public:
    KeyRequestSigner(SigningKey key, RemoteClock clock, RemoteNonceSource nonce = randomRemoteNonce)
        : m_key(std::move(key)), m_clock(std::move(clock)), m_nonce(std::move(nonce)) {}
    std::optional<std::vector<std::uint8_t>> sign(std::span<const std::uint8_t> datagram) override {
        return signDatagram(datagram, m_key, m_clock(), m_nonce);
    }
    const PublicKey& publicKey() const { return m_key.publicKey(); }

private:
    SigningKey m_key;
    RemoteClock m_clock;
    RemoteNonceSource m_nonce;
};

// Why a client refused a datagram.
enum class RemoteRefusal {
    None,
    Malformed,         // neither layout, or a trailer of the wrong size
    Unauthenticated,   // a key is configured and the datagram has no trailer
    BadTrailer,        // the trailer's tag is wrong
    Forged,            // the signature does not match
    Stale,             // the timestamp lies outside the window
    Replayed,          // the nonce was seen before
    Busy,              // the nonce cache is full of live nonces
    ExecuteNotAllowed, // no key, and unauthenticated execute is off
};
std::string_view remoteRefusalText(RemoteRefusal r);

struct RemoteVerifierOptions {
    // The console's public key; without it nothing is checked.
    std::optional<PublicKey> consoleKey;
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

// A client's check of every datagram it receives. With the console's key:
// only datagrams with a valid signature, inside the window and with a nonce
// not seen before are accepted. Without a key: reboot only, unless execute
// has been allowed explicitly; a trailer is then not checked.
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
