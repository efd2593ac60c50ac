/*
 * Tests signing keys in memory and as files. The first test signs a message and checks that a
 * change to the message, the signature or the key makes verification fail. The file tests write
 * private and public keys, check their permissions and read them back, then loosen the mode, use a
 * symbolic link or change the owner to see the readers refuse. They work on real files in a
 * temporary directory, because the rules concern what the file system reports.
 */
#include "remote/RemoteAuthKey.h"
#include "remote/SigningKey.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace obrix {
namespace {

// Fills the whole seed with one byte, so equal arguments give equal keys and a test can compare
// them without storing any.
SigningKey fixedKey(std::uint8_t fill) {
    std::array<std::uint8_t, kSigningSeedSize> seed{};
    seed.fill(fill);
    return SigningKey::fromSeed(seed);
}

TEST(SigningKey, SignaturesVerifyOnlyForTheirMessageAndKey) {
    auto key = SigningKey::generate();
    ASSERT_TRUE(key);
    const std::vector<std::uint8_t> message{1, 2, 3, 4, 5};
    const Signature sig = key->sign(message);
    EXPECT_TRUE(verifySignature(key->publicKey(), message, sig));

    auto changed = message;
    // One flipped bit in the message, and below one in the signature, must be enough to fail.
    changed[2] ^= 1;
    EXPECT_FALSE(verifySignature(key->publicKey(), changed, sig));
    Signature bent = sig;
    bent[10] ^= 0x80;
    EXPECT_FALSE(verifySignature(key->publicKey(), message, bent));
    EXPECT_FALSE(verifySignature(fixedKey(7).publicKey(), message, sig));

    // A seed gives the same key every time; a moved key signs as before.
    EXPECT_EQ(fixedKey(7).publicKey(), fixedKey(7).publicKey());
    // From here on only the moved key is used, since the optional still holds a value but that
    // value has been moved from.
    SigningKey moved = std::move(*key);
    EXPECT_TRUE(verifySignature(moved.publicKey(), message, moved.sign(message)));
}

TEST(SigningKeyFile, PrivateKeyForItsOwnerOnlyPublicKeyForAll) {
    test::TempDir dir;
    const auto key = fixedKey(0x5A);
    std::string error;
    ::umask(0);
    // With the umask at zero the system removes no permission bits, so the modes checked below
    // must come from the writers themselves.
    ASSERT_TRUE(writeSigningKeyFile(dir / "master.key", key, &error)) << error;
    ASSERT_TRUE(writePublicKeyFile(dir / "master.pub", key.publicKey(), &error)) << error;
    ::umask(022);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "master.key").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir / "master.pub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    auto back = readSigningKeyFile(dir / "master.key", &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->publicKey(), key.publicKey());
    auto pub = readPublicKeyFile(dir / "master.pub", &error);
    ASSERT_TRUE(pub) << error;
    EXPECT_EQ(*pub, key.publicKey());

    // Each file is only what it says it is.
    EXPECT_FALSE(readSigningKeyFile(dir / "master.pub", &error));
    ::chmod((dir / "master.pub").c_str(), 0600);
    EXPECT_FALSE(readPublicKeyFile(dir / "master.key", &error));

    ::chmod((dir / "master.key").c_str(), 0640);
    // Mode 0640 lets the group read the private key, which is enough for a refusal; the message
    // must also tell the user which mode to set.
    EXPECT_FALSE(readSigningKeyFile(dir / "master.key", &error));
    EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
    ::chmod((dir / "master.pub").c_str(), 0666);
    // A public key may be read by everyone but not written by them: whoever can replace it decides
    // which signatures are accepted.
    EXPECT_FALSE(readPublicKeyFile(dir / "master.pub", &error));
    EXPECT_NE(error.find("chmod 644"), std::string::npos) << error;

    ASSERT_EQ(::symlink("master.key", (dir / "link.key").c_str()), 0);
    ::chmod((dir / "master.key").c_str(), 0600);
    // The target is back at 0600 and was readable before, so the link itself is the only reason
    // left to refuse.
    EXPECT_FALSE(readSigningKeyFile(dir / "link.key", &error)) << "a symbolic link";
}

TEST(SigningKeyFile, RefusesAKeyFileAnotherUserOwns) {
    // Only a privileged process can give files away, so other users skip the test rather than fail
    // it.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    test::TempDir dir;
    std::string error;
    ASSERT_TRUE(writeSigningKeyFile(dir / "other.key", fixedKey(1), &error)) << error;
    ASSERT_TRUE(
        writeRemoteKeyFile(dir / "client.key", RemoteAuthKey(RemoteAuthKey::Bytes{}), &error))
        << error;
    ASSERT_TRUE(writePublicKeyFile(dir / "other.pub", fixedKey(1).publicKey(), &error)) << error;
    // The files keep the modes their writers set, so the refusals below can come only from the
    // changed owner.
    for (const char* name : {"other.key", "client.key", "other.pub"})
        ASSERT_EQ(::chown((dir / name).c_str(), 65534, 65534), 0) << name;
    EXPECT_FALSE(readSigningKeyFile(dir / "other.key", &error));
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
    EXPECT_FALSE(readRemoteKeyFile(dir / "client.key", &error));
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
    // A public key may be root's or the reader's own, nobody else's.
    EXPECT_FALSE(readPublicKeyFile(dir / "other.pub", &error));
    // The same file is accepted once root owns it again, which shows that its content and mode
    // were not the reason for the refusal.
    ASSERT_EQ(::chown((dir / "other.pub").c_str(), 0, 0), 0);
    EXPECT_TRUE(readPublicKeyFile(dir / "other.pub", &error)) << error;
}

} // namespace
} // namespace obrix
