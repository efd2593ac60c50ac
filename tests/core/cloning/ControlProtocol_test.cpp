/*
 * Builds control messages in memory, passes them through encode() and decode(), and compares the
 * result field by field and byte by byte. The same bytes are then cut, lengthened, altered or
 * checked under another key, and decode() has to refuse them. Image references and computer
 * settings travel inside an assignment as records of their own, so they are made with their own
 * encoders and damaged separately. The last cases cover the size limits: some content is
 * shortened, some makes encode() return nothing.
 */
#include "cloning/ControlProtocol.h"
#include "personalise/ComputerSettings.h"

#include "base/ByteStream.h"
#include "model/ImageRef.h"

#include <memory>

#include <gtest/gtest.h>

namespace obrix::control {
namespace {

// The seed is one byte repeated, so a given `v` yields the same key in each run, and key(3) and
// key(4) are two different signers.
SigningKey key(std::uint8_t v) {
    std::array<std::uint8_t, kSigningSeedSize> seed{};
    seed.fill(v);
    return SigningKey::fromSeed(seed);
}

// A set's image reference with `partitions` entries, as the set file stores it.
std::vector<std::uint8_t> imageRefBytes(std::size_t partitions) {
    CImageRef ref("lab.img");
    ref.nOrigDriveSize = 40;
    for (std::size_t i = 0; i < partitions; ++i) {
        auto e = std::make_unique<CPartitionEntry>();
        // Sizes run 10, 11, 12 and so on, so a reader of the decoded record can tell the entries
        // apart and notice a changed order.
        e->nNewSize = static_cast<std::uint16_t>(10 + i);
        ref.lstPartitions.append(e);
    }
    ByteWriter w;
    // EXPECT, not ASSERT: a fatal assertion returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(ref.write(w));
    return {w.buffer().begin(), w.buffer().end()};
}

// `m` is the base that the other messages copy. The loop below compares retry, after, text,
// imageRef, settings, personalisation and detail for every entry, so a message may set one of
// these only if its type carries it.
TEST(ControlProtocol, EveryMessageRoundTripsAndDamageIsRefused) {
    std::vector<Message> all;
    Message m;
    m.session = 0x1122334455667788ull;
    m.mac = {2, 0, 0, 0, 0, 9};
    m.type = Type::Join;
    m.ipv4 = {198, 18, 0, 11};
    m.prefix = 24;
    m.diskSize = 1ull << 33;
    m.nonce.fill(0x5A);
    all.push_back(m);
    Message a = m;
    a.type = Type::Assign;
    a.computer = Uid{1, 2, 3};
    a.job = Uid{4, 5, 6};
    a.name = "LAB01";
    a.imageSize = 123456789;
    a.dataPort = 9000;
    a.token.fill(0xA5);
    all.push_back(a);
    // `a` keeps growing: it is stored first with neither record, then with an image reference,
    // then with the reference and settings together.
    a.imageRef = imageRefBytes(2);
    all.push_back(a);
    {
        ComputerSettings settings;
        settings.computerName = "LAB01";
        settings.hostName = "lab01";
        const auto record = encodeComputerSettings(settings);
        ASSERT_TRUE(record);
        a.settings.assign(record->begin(), record->end());
        all.push_back(a);
    }
    for (Type t : {Type::Refuse, Type::Abort}) {
        Message x = m;
        x.type = t;
        // True for the refusal only; an abort has to come back with retry false.
        x.retry = t == Type::Refuse;
        x.text = "No computer left for you";
        all.push_back(x);
    }
    Message refusal = m;
    refusal.type = Type::Refuse;
    refusal.after = After::Exit;
    refusal.text = "Disk too small";
    all.push_back(refusal);
    Message s = m;
    s.type = Type::Start;
    s.dataPort = 9002;
    all.push_back(s);
    Message dg = m;
    dg.type = Type::Digest;
    dg.imageDigest.fill(0xCD);
    all.push_back(dg);
    for (Type t : {Type::Ready, Type::Alive}) {
        Message rd = m;
        rd.type = t;
        rd.token.fill(0x77);
        all.push_back(rd);
    }
    Message rp = m;
    rp.type = Type::Report;
    rp.ok = true;
    rp.bytes = 77;
    rp.token.fill(0x78);
    rp.imageDigest.fill(0x99);
    rp.text = "Restored";
    all.push_back(rp);
    rp.text = "Personalised";
    rp.personalisation = Personalisation::Personalised;
    rp.detail = "Personalised (Debian on partition 1): /etc/hostname, /etc/hosts";
    all.push_back(rp);
    Message ack = m;
    ack.type = Type::Ack;
    ack.after = After::Reboot;
    all.push_back(ack);
    Message release = m;
    release.type = Type::Release;
    release.token.fill(0x79);
    release.text = "The job has ended";
    all.push_back(release);

    const auto k = key(3);
    for (const auto& msg : all) {
        // The cast gives both list elements the type const SigningKey*, without which the loop's
        // initializer list cannot be deduced. Null stands for the unsigned pass.
        for (const SigningKey* withKey : {static_cast<const SigningKey*>(nullptr), &k}) {
            const PublicKey* check = withKey ? &withKey->publicKey() : nullptr;
            const auto bytes = encode(msg, withKey);
            auto back = decode(bytes, check);
            ASSERT_TRUE(back) << int(msg.type);
            EXPECT_EQ(back->type, msg.type);
            EXPECT_EQ(back->isSigned, withKey != nullptr);
            EXPECT_EQ(back->session, msg.session);
            EXPECT_EQ(back->mac, msg.mac);
            // The copies of `m` all hold the 0x5A nonce in memory, but only these three types send
            // it. For the others the decoded nonce must be left at its default.
            EXPECT_EQ(back->nonce,
                      msg.type == Type::Join || msg.type == Type::Assign || msg.type == Type::Refuse
                          ? msg.nonce
                          : Nonce{});
            const bool hasToken = msg.type == Type::Assign || msg.type == Type::Ready ||
                                  msg.type == Type::Alive || msg.type == Type::Report ||
                                  msg.type == Type::Release;
            EXPECT_EQ(back->token, hasToken ? msg.token : Nonce{});
            EXPECT_EQ(back->retry, msg.retry);
            EXPECT_EQ(back->after, msg.after);
            EXPECT_EQ(back->text, msg.text);
            EXPECT_EQ(back->imageRef, msg.imageRef);
            EXPECT_EQ(back->settings, msg.settings);
            EXPECT_EQ(back->personalisation, msg.personalisation);
            EXPECT_EQ(back->detail, msg.detail);
            // Catches a field that encode() writes and decode() drops, including those not
            // compared above, such as name and dataPort. In the signed pass it also needs signing
            // to be deterministic.
            EXPECT_EQ(encode(*back, withKey), bytes);
            // Cut anywhere, or one byte more: refused.
            for (std::size_t n = 0; n < bytes.size(); ++n)
                EXPECT_FALSE(decode(std::span(bytes).first(n), check)) << n;
            auto longer = bytes;
            longer.push_back(0);
            EXPECT_FALSE(decode(longer, check));
        }
        // Under another key, unsigned, or with one bit of the body changed:
        // refused by a client that holds the master's public key.
        const auto other = key(4);
        EXPECT_FALSE(decode(encode(msg, &k), &other.publicKey()));
        EXPECT_FALSE(decode(encode(msg, nullptr), &k.publicKey()));
        auto flipped = encode(msg, &k);
        // The last header byte still parses with this bit flipped, as the keyless decode below
        // shows, so the refusal here comes from the signature alone.
        flipped[kHeaderSize - 1] ^= 1;
        EXPECT_FALSE(decode(flipped, &k.publicKey()));
        EXPECT_TRUE(decode(flipped)) << "without a key the signature is not checked";
    }
    // The messages damaged from here on are unsigned and decoded without a key, so a refusal comes
    // from the field checks and not from a signature.
    auto bad = encode(m);
    bad[4] = 1; // another version
    EXPECT_FALSE(decode(bad));
    bad = encode(m);
    bad[5] = 12; // unknown type
    EXPECT_FALSE(decode(bad));
    bad = encode(m);
    bad[6] = 2; // unknown flag
    EXPECT_FALSE(decode(bad));
    bad = encode(rp);
    // The detail text ends the message, after its two length bytes and, before those, the outcome
    // byte. With the 63-byte detail here that is the byte at size - 66.
    bad[bad.size() - rp.detail.size() - 3] = 4; // unknown personalisation outcome
    EXPECT_FALSE(decode(bad));
    for (const Message& withAfter : {ack, refusal}) {
        bad = encode(withAfter);
        // The after-action is the first byte past the header in an Ack; in a Refuse it follows the
        // nonce and one more byte.
        bad[withAfter.type == Type::Ack ? kHeaderSize : kHeaderSize + kNonceSize + 1] = 3;
        EXPECT_FALSE(decode(bad)) << "an unknown after-action, " << int(withAfter.type);
    }
}

// A report's detail is cut to its limit on a character boundary; a longer
// one on the wire is refused.
TEST(ControlProtocol, AReportsDetailHasALimit) {
    Message r;
    r.type = Type::Report;
    r.personalisation = Personalisation::NotRecognised;
    // The two-byte character brings the text to kMaxDetail + 1 bytes. A cut at kMaxDetail would
    // split it, so the whole character goes and kMaxDetail - 1 bytes remain.
    r.detail = std::string(kMaxDetail - 1, 'x') + "\xC3\xA9";
    const auto bytes = encode(r);
    const auto back = decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->detail, std::string(kMaxDetail - 1, 'x'));
    auto longer = bytes;
    // Rewrites the length, low byte first. Both positions count back from the end, so this has to
    // happen before the insert below.
    longer[longer.size() - back->detail.size() - 2] = std::uint8_t(kMaxDetail + 1);
    longer[longer.size() - back->detail.size() - 1] = std::uint8_t((kMaxDetail + 1) >> 8);
    // Two more bytes make the text really kMaxDetail + 1 long, matching its length field, so the
    // message is refused for the limit and not for a wrong length.
    longer.insert(longer.end(), 2, 'x');
    EXPECT_FALSE(decode(longer));
}

} // namespace
} // namespace obrix::control

namespace obrix::control {
namespace {

TEST(ControlProtocol, AnAssignmentCarriesOnlyAWholeImageReferenceThatFits) {
    Message a;
    a.type = Type::Assign;
    a.name = "LAB01";
    a.imageRef = imageRefBytes(3);
    const auto decoded = decode(encode(a));
    ASSERT_TRUE(decoded);
    CImageRef ref;
    ByteReader r(std::span<const std::uint8_t>(decoded->imageRef));
    ASSERT_TRUE(ref.read(r));
    EXPECT_EQ(ref.lstPartitions.size(), 3u);
    // The third entry: 10 + 2.
    EXPECT_EQ(ref.lstPartitions[2].nNewSize, 12);

    // A record cut short, one with a byte more, one whose partition count
    // runs past its length: the whole message is refused.
    for (int damage = 0; damage < 3; ++damage) {
        Message bad = a;
        if (damage == 0)
            bad.imageRef.pop_back();
        if (damage == 1)
            bad.imageRef.push_back(0);
        if (damage == 2)
            bad.imageRef[CImageRef::kFixedStoredSize - 2] = 4; // four partitions said, three stored
        EXPECT_FALSE(decode(encode(bad))) << damage;
    }

    // Settings that do not decode as one whole record: refused the same way.
    ComputerSettings settings;
    settings.computerName = "LAB01";
    const auto record = encodeComputerSettings(settings);
    ASSERT_TRUE(record);
    a.settings.assign(record->begin(), record->end());
    // The undamaged message must pass first, with its image reference still whole; otherwise the
    // refusals below would prove nothing about the settings.
    ASSERT_TRUE(decode(encode(a)));
    EXPECT_EQ(decodeComputerSettings(decode(encode(a))->settings), settings);
    for (int damage = 0; damage < 3; ++damage) {
        Message bad = a;
        if (damage == 0)
            bad.settings.pop_back();
        if (damage == 1)
            bad.settings.push_back(0);
        if (damage == 2)
            bad.settings[0] = 0xEE; // another record version
        EXPECT_FALSE(decode(encode(bad))) << damage;
    }
    Message tooMany = a;
    tooMany.settings.assign(computer_settings_record::kMaxSize + 1, 0);
    // Unlike a report's detail, oversized settings are not cut: encode() returns an empty buffer.
    EXPECT_TRUE(encode(tooMany).empty());

    // A plan too large for one datagram is not encoded at all.
    Message huge = a;
    // The division rounds down, so the entries alone may still fit; the reference's fixed part and
    // the rest of the message take it past the limit.
    huge.imageRef = imageRefBytes(kMaxDatagram / CPartitionEntry::kStoredSize);
    EXPECT_TRUE(encode(huge).empty());
    std::vector<std::uint8_t> oversized(kMaxDatagram + 1, 0);
    EXPECT_FALSE(decode(oversized));
}

} // namespace
} // namespace obrix::control
