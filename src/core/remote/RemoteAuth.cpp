/*
 * Appends signed trailers to request datagrams and checks them on arrival. signDatagram builds the
 * tag, time and nonce, signs them together with the datagram and joins the parts;
 * RemoteRequestVerifier::verify takes the same layout apart. Its checks run in a fixed order:
 * size, decoding, signature, time, then nonce. The verifier remembers accepted nonces in a queue
 * for ageing and a set for lookup, and the two must change together.
 */
#include "remote/RemoteAuth.h"

#include "base/ByteStream.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace obrix {

namespace A = remote_auth;
namespace L = remote_layout;

namespace {

std::int64_t toMs(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// What the signature covers: the datagram, then the trailer's tag,
// timestamp and nonce.
std::vector<std::uint8_t> signedPart(std::span<const std::uint8_t> datagram,
                                     std::span<const std::uint8_t> trailerHead) {
    // Signer and verifier both build the message here, so the signed byte order cannot differ
    // between them.
    std::vector<std::uint8_t> message(datagram.begin(), datagram.end());
    message.insert(message.end(), trailerHead.begin(), trailerHead.end());
    return message;
}

} // namespace

std::size_t remoteDatagramLength(std::uint8_t kind) {
    if (kind == L::kRebootKind)
        return L::kRebootLength;
    if (kind == L::kExecuteKind)
        return L::kExecuteLength;
    return 0;
}

bool randomRemoteNonce(RemoteNonce& nonce) {
    // libsodium has to be initialised before its random generator is used.
    if (!initSodium())
        return false;
    randombytes_buf(nonce.data(), nonce.size());
    return true;
}

std::optional<std::vector<std::uint8_t>> signDatagram(std::span<const std::uint8_t> datagram,
                                                      const SigningKey& key,
                                                      std::chrono::system_clock::time_point now,
                                                      const RemoteNonceSource& nonce) {
    RemoteNonce n{};
    if (!nonce(n))
        return std::nullopt;
    // The head comes to 4 + 8 + 16 = 28 bytes, which is kSignatureOffset, where the verifier
    // expects the signature to begin.
    ByteWriter w;
    w.bytes(A::kMagic);
    const std::uint64_t ms = static_cast<std::uint64_t>(toMs(now));
    // The low half goes first, and verify reads the halves back in that order.
    w.u32(static_cast<std::uint32_t>(ms));
    w.u32(static_cast<std::uint32_t>(ms >> 32));
    w.bytes(n);
    const std::string& head = w.buffer();
    const std::span<const std::uint8_t> headBytes{
        reinterpret_cast<const std::uint8_t*>(head.data()), head.size()};
    const Signature signature = key.sign(signedPart(datagram, headBytes));
    // The original bytes stay in front unchanged; a datagram of 303 bytes grows by 92 to 395.
    std::vector<std::uint8_t> out(datagram.begin(), datagram.end());
    out.insert(out.end(), headBytes.begin(), headBytes.end());
    out.insert(out.end(), signature.begin(), signature.end());
    return out;
}

std::string_view remoteRefusalText(RemoteRefusal r) {
    switch (r) {
    case RemoteRefusal::None:
        return "accepted";
    case RemoteRefusal::Malformed:
        return "not a request datagram";
    case RemoteRefusal::Unauthenticated:
        return "no authentication trailer";
    case RemoteRefusal::BadTrailer:
        return "unknown authentication trailer";
    case RemoteRefusal::Forged:
        return "authentication failed";
    case RemoteRefusal::Stale:
        return "timestamp outside the accepted window";
    case RemoteRefusal::Replayed:
        return "replayed (nonce seen before)";
    case RemoteRefusal::Busy:
        return "too many recent requests";
    case RemoteRefusal::ExecuteNotAllowed:
        return "execute requests need the console's key";
    }
    // Reached only for a value outside the enumeration, since the switch covers each enumerator.
    return "refused";
}

std::size_t RemoteRequestVerifier::NonceHash::operator()(const RemoteNonce& n) const {
    // Eight of the 16 nonce bytes pick the bucket; the set still compares whole nonces, so a
    // shared prefix is no false replay.
    std::uint64_t h = 0;
    std::memcpy(&h, n.data(), sizeof h); // the nonce is random already
    return static_cast<std::size_t>(h);
}

RemoteRequestVerifier::RemoteRequestVerifier(RemoteVerifierOptions options)
    : m_options(std::move(options)) {}

// Drops entries stamped before `ms`. One stamped exactly `ms` stays, because verify still accepts
// that time. A newer entry at the front can hold back older ones behind it; they merely occupy
// capacity a little longer.
void RemoteRequestVerifier::forgetOlderThan(std::int64_t ms) {
    // Arrival order is close to timestamp order, but not exactly: an entry
    // is dropped from the front only when it can no longer be replayed.
    while (!m_order.empty() && m_order.front().timeMs < ms) {
        m_seen.erase(m_order.front().nonce);
        m_order.pop_front();
    }
}

RemoteVerdict RemoteRequestVerifier::verify(std::span<const std::uint8_t> bytes,
                                            std::chrono::system_clock::time_point now) {
    RemoteVerdict v;
    // The first byte announces the length, and an empty input must not be indexed. Only the exact
    // length, or that length plus the 92-byte trailer, goes further.
    const std::size_t length = bytes.empty() ? 0 : remoteDatagramLength(bytes[0]);
    const bool hasTrailer = length != 0 && bytes.size() == length + A::kTrailerSize;
    if (length == 0 || (bytes.size() != length && !hasTrailer)) {
        v.refusal = RemoteRefusal::Malformed;
        return v;
    }
    const auto datagram = bytes.first(length);
    auto decoded = decodeRemoteDatagram(datagram);
    if (!decoded) {
        v.refusal = RemoteRefusal::Malformed;
        return v;
    }

    // Without a key the request may be accepted, but `authenticated` stays false so the caller can
    // tell the difference.
    if (!m_options.consoleKey) {
        if (decoded->kind == DecodedRemoteDatagram::Kind::Execute &&
            !m_options.allowUnauthenticatedExecute) {
            v.refusal = RemoteRefusal::ExecuteNotAllowed;
            return v;
        }
        v.request = std::move(decoded);
        return v;
    }

    if (!hasTrailer) {
        v.refusal = RemoteRefusal::Unauthenticated;
        return v;
    }
    // The size test above guarantees a full trailer here, so the fixed offsets below stay in
    // range.
    const auto trailer = bytes.subspan(length);
    if (!std::equal(A::kMagic.begin(), A::kMagic.end(), trailer.begin())) {
        v.refusal = RemoteRefusal::BadTrailer;
        return v;
    }
    // The signature comes before the time and nonce are used, so a forged datagram can neither age
    // out nor add cache entries.
    if (!verifySignature(*m_options.consoleKey,
                         signedPart(datagram, trailer.first(A::kSignatureOffset)),
                         trailer.subspan(A::kSignatureOffset).first<kSignatureSize>())) {
        v.refusal = RemoteRefusal::Forged;
        return v;
    }
    ByteReader r(trailer.subspan(A::kTimeOffset, 8));
    std::uint32_t lo = 0, hi = 0;
    r.u32(lo);
    r.u32(hi);
    const std::uint64_t sentRaw = (static_cast<std::uint64_t>(hi) << 32) | lo;
    const std::int64_t nowMs = toMs(now);
    const std::int64_t windowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_options.window).count();
    // A larger value would turn negative in the signed conversion below, so it is refused first.
    if (sentRaw > static_cast<std::uint64_t>(INT64_MAX)) {
        v.refusal = RemoteRefusal::Stale;
        return v;
    }
    const std::int64_t sentMs = static_cast<std::int64_t>(sentRaw);
    // Both ends of the window are accepted: at 1000000 ms with a window of 60 s, times from 940000
    // to 1060000 pass. The start time can raise the lower end.
    if (sentMs < nowMs - windowMs || sentMs > nowMs + windowMs ||
        (m_options.notBefore && sentMs < toMs(*m_options.notBefore))) {
        v.refusal = RemoteRefusal::Stale;
        return v;
    }
    // Nonces older than the window are refused as stale anyway.
    forgetOlderThan(nowMs - windowMs);
    RemoteNonce nonce{};
    std::copy_n(trailer.begin() + A::kNonceOffset, nonce.size(), nonce.begin());
    if (m_seen.count(nonce)) {
        v.refusal = RemoteRefusal::Replayed;
        return v;
    }
    // A full cache of live nonces refuses rather than forgets one that could
    // then be replayed; only the key's holder can fill it.
    if (m_order.size() >= m_options.nonceCapacity) {
        v.refusal = RemoteRefusal::Busy;
        return v;
    }
    // Recorded only after every check has passed, so a refused request does not use up its nonce.
    // The sender's time is stored, not the arrival time, because staleness is judged by it.
    m_seen.insert(nonce);
    m_order.push_back({nonce, sentMs});
    v.authenticated = true;
    v.request = std::move(decoded);
    return v;
}

} // namespace obrix
