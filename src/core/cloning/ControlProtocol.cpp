/*
 * Converts control messages to datagrams and back. Both directions use a fixed header followed by
 * fields chosen by the message type, and the field order in encode and decode must match exactly,
 * because nothing in the datagram names a field. Small paired helpers write and read the shared
 * pieces. A signature, when there is one, comes last: encode appends it to the finished bytes, and
 * decode takes it off before reading any field beyond the flags.
 */
#include "cloning/ControlProtocol.h"

#include "base/ByteStream.h"
#include "model/ImageRef.h"
#include "personalise/ComputerSettings.h"

#include <algorithm>

namespace obrix::control {

namespace {

// The low half goes first: 0x100000002 is written as 2, then 1. The reader below relies on this
// order.
void u64(ByteWriter& w, std::uint64_t v) {
    w.u32(static_cast<std::uint32_t>(v));
    w.u32(static_cast<std::uint32_t>(v >> 32));
}

bool u64(ByteReader& r, std::uint64_t& v) {
    std::uint32_t lo = 0, hi = 0;
    if (!r.u32(lo) || !r.u32(hi))
        return false;
    v = (static_cast<std::uint64_t>(hi) << 32) | lo;
    return true;
}

void uid(ByteWriter& w, const Uid& u) {
    u.write(w);
}

void text(ByteWriter& w, const std::string& s) {
    // The length must fit the single byte written next; kMaxText is 200, so the cast loses
    // nothing.
    const std::size_t n = std::min(s.size(), kMaxText);
    w.u8(static_cast<std::uint8_t>(n));
    w.bytes(s.data(), n);
}

bool text(ByteReader& r, std::string& s) {
    std::uint8_t n = 0;
    // A length above kMaxText fails even if the bytes are there, since the writer never produces
    // one.
    if (!r.u8(n) || n > kMaxText)
        return false;
    s.resize(n);
    return r.bytes(s.data(), n);
}

// A u16 length and that many bytes, cut to kMaxDetail on a character boundary.
void longText(ByteWriter& w, const std::string& s) {
    // s[n] is the first byte left out. While it is a UTF-8 continuation byte the cut falls inside
    // a character, so it moves back. With a two-byte character at offsets 2047 and 2048, n goes
    // from 2048 to 2047 and the character is dropped whole.
    std::size_t n = std::min(s.size(), kMaxDetail);
    while (n < s.size() && n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    w.u16(static_cast<std::uint16_t>(n));
    w.bytes(s.data(), n);
}

bool longText(ByteReader& r, std::string& s) {
    std::uint16_t n = 0;
    // The length is checked against the limit and the reader before the string is resized to it.
    if (!r.u16(n) || n > kMaxDetail || !r.canHoldBytes(n))
        return false;
    s.resize(n);
    return r.bytes(s.data(), n);
}

bool afterAction(ByteReader& r, After& a) {
    std::uint8_t v = 0;
    // The range is checked before the cast, so the result is one of the named actions.
    if (!r.u8(v) || v > static_cast<std::uint8_t>(After::Exit))
        return false;
    a = static_cast<After>(v);
    return true;
}

// A length, then that many bytes that read as one whole image reference.
bool imageRef(ByteReader& r, std::vector<std::uint8_t>& out) {
    std::uint16_t n = 0;
    if (!r.u16(n) || !r.canHoldBytes(n))
        return false;
    out.resize(n);
    if (!r.bytes(out.data(), n))
        return false;
    // Zero length means that no reference was sent, which is valid and leaves the vector empty.
    if (n == 0)
        return true;
    // The parsed reference is only a check and is thrown away; the caller gets the raw bytes.
    // Bytes left over after the reference make it fail.
    ByteReader record(std::span<const std::uint8_t>(out.data(), out.size()));
    CImageRef ref;
    return ref.read(record) && record.ok() && record.remaining() == 0;
}

// A length, then that many bytes that decode as one computer settings record.
bool computerSettings(ByteReader& r, std::vector<std::uint8_t>& out) {
    std::uint16_t n = 0;
    if (!r.u16(n) || n > computer_settings_record::kMaxSize || !r.canHoldBytes(n))
        return false;
    out.resize(n);
    if (!r.bytes(out.data(), n))
        return false;
    // As with the image reference, empty is valid, and decoding serves only to check the bytes
    // that are handed on.
    return n == 0 || decodeComputerSettings(out).has_value();
}

} // namespace

bool fromMaster(Type t) {
    switch (t) {
    case Type::Assign:
    case Type::Refuse:
    case Type::Start:
    case Type::Ack:
    case Type::Abort:
    case Type::Digest:
    case Type::Release:
        return true;
    // The clients' types end up here, and so does a new master type until it is added above.
    default:
        return false;
    }
}

std::vector<std::uint8_t> encode(const Message& m, const SigningKey* key) {
    ByteWriter w;
    w.bytes(kMagic);
    w.u8(kVersion);
    w.u8(static_cast<std::uint8_t>(m.type));
    // The flag is set before signing, so the signature covers it too. It must agree with the
    // signature appended below, as decode uses it to decide whether to cut one off.
    w.u8(key ? kFlagSigned : 0);
    u64(w, m.session);
    w.bytes(m.mac);
    switch (m.type) {
    case Type::Join:
        w.bytes(m.ipv4);
        w.u8(m.prefix);
        u64(w, m.diskSize);
        w.bytes(m.nonce);
        break;
    case Type::Assign:
        w.bytes(m.nonce);
        w.bytes(m.token);
        uid(w, m.computer);
        uid(w, m.job);
        text(w, m.name);
        u64(w, m.imageSize);
        w.u16(m.dataPort);
        // Checked before the length is narrowed to 16 bits, where a larger size would wrap and no
        // longer match the bytes that follow. The size of the whole datagram is tested again at
        // the end.
        if (m.imageRef.size() > kMaxDatagram)
            return {};
        w.u16(static_cast<std::uint16_t>(m.imageRef.size()));
        w.bytes(m.imageRef.data(), m.imageRef.size());
        if (m.settings.size() > computer_settings_record::kMaxSize)
            return {};
        w.u16(static_cast<std::uint16_t>(m.settings.size()));
        w.bytes(m.settings.data(), m.settings.size());
        break;
    case Type::Refuse:
        w.bytes(m.nonce);
        w.u8(m.retry ? 1 : 0);
        w.u8(static_cast<std::uint8_t>(m.after));
        text(w, m.text);
        break;
    case Type::Abort:
        text(w, m.text);
        break;
    case Type::Start:
        w.u16(m.dataPort);
        break;
    case Type::Ready:
    case Type::Alive:
        w.bytes(m.token);
        break;
    case Type::Report:
        w.bytes(m.token);
        w.u8(m.ok ? 1 : 0);
        u64(w, m.bytes);
        w.bytes(m.imageDigest);
        text(w, m.text);
        w.u8(static_cast<std::uint8_t>(m.personalisation));
        longText(w, m.detail);
        break;
    case Type::Ack:
        w.u8(static_cast<std::uint8_t>(m.after));
        break;
    case Type::Digest:
        w.bytes(m.imageDigest);
        break;
    case Type::Release:
        w.bytes(m.token);
        text(w, m.text);
        break;
    }
    const std::string& b = w.buffer();
    std::vector<std::uint8_t> out(b.begin(), b.end());
    if (key) {
        // Signs the header and all fields; nothing may be changed in them after this.
        const Signature sig = key->sign(out);
        out.insert(out.end(), sig.begin(), sig.end());
    }
    if (out.size() > kMaxDatagram)
        return {};
    return out;
}

std::optional<Message> decode(std::span<const std::uint8_t> bytes, const PublicKey* key) {
    // The lower bound also makes it possible to read the flags at a fixed offset below.
    if (bytes.size() > kMaxDatagram || bytes.size() < kHeaderSize)
        return std::nullopt;
    // Four bytes of magic, then version and type, put the flags at offset 6. They are needed
    // before the other fields because they tell where the fields end.
    const std::uint8_t flags = bytes[6];
    if ((flags & ~kFlagSigned) != 0)
        return std::nullopt;
    const bool isSigned = (flags & kFlagSigned) != 0;
    // A caller with a key gets no unsigned message, whatever the rest of it says.
    if (key && !isSigned)
        return std::nullopt;
    if (isSigned) {
        // Without this the subtraction below could cut into the header or wrap around.
        if (bytes.size() < kHeaderSize + kSignatureSize)
            return std::nullopt;
        const auto body = bytes.first(bytes.size() - kSignatureSize);
        const std::span<const std::uint8_t, kSignatureSize> sig(bytes.data() + body.size(),
                                                                kSignatureSize);
        if (key && !verifySignature(*key, body, sig))
            return std::nullopt;
        // From here on the reader sees only header and fields, so the check for leftover bytes at
        // the end works alike for signed and unsigned messages.
        bytes = body;
    }
    ByteReader r(bytes);
    std::array<std::uint8_t, 4> magic{};
    std::uint8_t version = 0, type = 0, flagsAgain = 0;
    Message m;
    m.isSigned = isSigned;
    if (!r.bytes(magic) || magic != kMagic || !r.u8(version) || version != kVersion ||
        !r.u8(type) || !r.u8(flagsAgain) || !u64(r, m.session) || !r.bytes(m.mac))
        return std::nullopt;
    // Type values run without gaps from 1 to Release, so a range check is enough for the cast. A
    // type added after Release needs this bound moved.
    if (type < 1 || type > static_cast<std::uint8_t>(Type::Release))
        return std::nullopt;
    m.type = static_cast<Type>(type);
    bool ok = true;
    std::uint8_t flag = 0;
    switch (m.type) {
    case Type::Join:
        ok = r.bytes(m.ipv4) && r.u8(m.prefix) && m.prefix <= 32 && u64(r, m.diskSize) &&
             r.bytes(m.nonce);
        break;
    case Type::Assign:
        ok = r.bytes(m.nonce) && r.bytes(m.token) && m.computer.read(r) && m.job.read(r) &&
             text(r, m.name) && u64(r, m.imageSize) && r.u16(m.dataPort) &&
             imageRef(r, m.imageRef) && computerSettings(r, m.settings);
        break;
    case Type::Refuse:
        // Flags must be exactly 0 or 1; other values reject the message instead of counting as
        // true.
        ok = r.bytes(m.nonce) && r.u8(flag) && flag <= 1;
        m.retry = flag == 1;
        ok = ok && afterAction(r, m.after) && text(r, m.text);
        break;
    case Type::Abort:
        ok = text(r, m.text);
        break;
    case Type::Start:
        ok = r.u16(m.dataPort);
        break;
    case Type::Ready:
    case Type::Alive:
        ok = r.bytes(m.token);
        break;
    case Type::Report:
        ok = r.bytes(m.token) && r.u8(flag) && flag <= 1 && u64(r, m.bytes) &&
             r.bytes(m.imageDigest) && text(r, m.text);
        // Taken before the next read, which reuses flag for the personalisation result.
        m.ok = flag == 1;
        ok = ok && r.u8(flag) && flag <= static_cast<std::uint8_t>(Personalisation::Failed) &&
             longText(r, m.detail);
        m.personalisation = static_cast<Personalisation>(flag);
        break;
    case Type::Ack:
        ok = afterAction(r, m.after);
        break;
    case Type::Digest:
        ok = r.bytes(m.imageDigest);
        break;
    case Type::Release:
        ok = r.bytes(m.token) && text(r, m.text);
        break;
    }
    // Values stored from a failed read do not matter, because the whole message is dropped here.
    // Extra bytes after the last field also reject it.
    if (!ok || !r.ok() || r.remaining() != 0)
        return std::nullopt;
    return m;
}

} // namespace obrix::control
