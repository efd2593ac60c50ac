/*
 * Exercises a signing key sealed under a password, from the seal in memory to the file that stores
 * it. The helpers build a key from a fixed seed and seal it; the tests then encode, alter, write
 * and read the result. Reading has to tell a missing file from a refused one, and unsealing a
 * wrong password from the right one. Changing the password reseals the same key, so its public
 * half must survive the change.
 */
#include "remote/ConsolePasswordFile.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace obrix {
namespace {

namespace fs = std::filesystem;

// The same fill byte gives the same seed and so the same key, which lets a test rebuild the
// expected key instead of keeping it.
SigningKey fixedKey(std::uint8_t fill) {
    std::array<std::uint8_t, kSigningSeedSize> seed{};
    seed.fill(fill);
    return SigningKey::fromSeed(seed);
}

SealedConsoleKey sealedWith(std::string_view password, std::uint8_t fill = 0x31) {
    auto sealed = sealConsoleKey(fixedKey(fill), password, kCheapestPasswordCost);
    EXPECT_TRUE(sealed);
    return *sealed;
}

// The mask drops the file type bits and keeps the permissions together with the setuid, setgid and
// sticky bits, so a stray special bit would fail the comparison too.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(SealedConsoleKey, OnlyItsPasswordUnsealsTheKey) {
    const auto sealed = sealedWith("Secret");
    EXPECT_EQ(sealed.publicKey, fixedKey(0x31).publicKey());
    auto right = unsealConsoleKey(sealed, "Secret");
    ASSERT_EQ(right.status, ConsoleKeyUnseal::Status::Unlocked);
    EXPECT_EQ(right.key->seed(), fixedKey(0x31).seed());
    // The password has to match exactly: a change of case, a trailing space, a missing last letter
    // and an empty string all fail.
    for (std::string_view wrong : {"secret", "", "Secret ", "Secre"})
        EXPECT_EQ(unsealConsoleKey(sealed, wrong).status, ConsoleKeyUnseal::Status::WrongPassword)
            << wrong;
    // A fresh salt and nonce every time: the same key and password seal
    // differently.
    const auto again = sealedWith("Secret");
    EXPECT_NE(again.salt, sealed.salt);
    EXPECT_NE(again.sealedSeed, sealed.sealedSeed);
    // Costs beyond what Argon2id takes are refused, not attempted.
    EXPECT_FALSE(sealConsoleKey(fixedKey(1), "x", PasswordHashCost{0, 8192}));
    EXPECT_FALSE(sealConsoleKey(fixedKey(1), "x", PasswordHashCost{1, 1ull << 40}));
}

TEST(SealedConsoleKey, EveryFieldIsBoundToTheSeal) {
    const auto sealed = sealedWith("pw");
    const auto bytes = encodePasswordFile(sealed);
    ASSERT_EQ(bytes.size(), kPasswordFileSize);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "OXPW");
    // A changed salt, nonce, public key or sealed byte: the seal fails, and
    // the key is never unsealed (let alone one the clients do not know).
    for (std::size_t offset : {24u, 40u, 64u, 96u, 143u}) {
        // Flipping one bit leaves a file that still decodes, so the damage shows only on
        // unsealing. There it gives the same status as a mistyped password.
        auto changed = bytes;
        changed[offset] ^= 0x01;
        auto decoded = decodePasswordFile(changed);
        ASSERT_TRUE(decoded) << offset;
        EXPECT_EQ(unsealConsoleKey(*decoded, "pw").status, ConsoleKeyUnseal::Status::WrongPassword)
            << offset;
    }
}

TEST(PasswordFile, WrittenForItsOwnerOnlyAndDamageIsNamed) {
    test::TempDir dir;
    const auto path = dir / "var/lib/obrix/console-password";
    ::umask(0);
    std::string error;
    ASSERT_TRUE(writePasswordFile(path, sealedWith("pw"), &error)) << error;
    ::umask(022);
    // The umask was 0 during the write, so it masked nothing and the 0600 has to come from the
    // writer itself.
    EXPECT_EQ(modeOf(path), 0600u);
    auto read = readPasswordFile(path);
    ASSERT_EQ(read.status, PasswordFileRead::Status::Read) << read.error;
    EXPECT_EQ(read.sealed->publicKey, fixedKey(0x31).publicKey());
    EXPECT_EQ(readPasswordFile(dir / "none").status, PasswordFileRead::Status::Missing);

    ::chmod(path.c_str(), 0644);
    read = readPasswordFile(path);
    EXPECT_EQ(read.status, PasswordFileRead::Status::Refused);
    EXPECT_NE(read.error.find("chmod 600"), std::string::npos) << read.error;
    ::chmod(path.c_str(), 0600);

    const auto good = encodePasswordFile(sealedWith("pw"));
    // Stores v at the offset with the lowest byte first. For example, 1 << 40 at offset 16 leaves
    // byte 21 as 1 and the other seven as 0.
    auto withU64 = [&](std::size_t offset, std::uint64_t v) {
        auto b = good;
        for (int i = 0; i < 8; ++i)
            b[offset + i] = std::uint8_t(v >> (8 * i));
        return std::string(b.begin(), b.end());
    };
    struct Damage {
        const char* what;
        std::string bytes;
    };
    // Each case departs from the good file in one respect: its length, the four magic bytes, the
    // format byte at offset 4, or one of the cost numbers at offsets 8 and 16.
    const Damage cases[] = {
        {"empty", ""},
        {"cut short", std::string(good.begin(), good.end() - 1)},
        {"a byte too many", std::string(good.begin(), good.end()) + "x"},
        {"other magic", "OXPX" + std::string(good.begin() + 4, good.end())},
        {"format 2", std::string(good.begin(), good.begin() + 4) + '\2' +
                         std::string(good.begin() + 5, good.end())},
        {"no passes", withU64(8, 0)},
        {"a terabyte of memory", withU64(16, 1ull << 40)},
    };
    for (const auto& c : cases) {
        dir.write("damaged", c.bytes);
        ::chmod((dir / "damaged").c_str(), 0600);
        // The mode was set to 0600 first, so the refusal comes from the contents and the message
        // has to say damaged, not ask for a chmod.
        auto r = readPasswordFile(dir / "damaged");
        EXPECT_EQ(r.status, PasswordFileRead::Status::Refused) << c.what;
        EXPECT_NE(r.error.find("damaged"), std::string::npos) << c.what << ": " << r.error;
    }
    fs::create_directory(dir / "adir");
    EXPECT_EQ(readPasswordFile(dir / "adir").status, PasswordFileRead::Status::Refused);
    // The target is a valid file whose mode is 0600 again, so being a link is the only ground for
    // refusing it.
    fs::create_symlink(path, dir / "link");
    EXPECT_EQ(readPasswordFile(dir / "link").status, PasswordFileRead::Status::Refused);
}

// Contents and mode stay valid here; only the owner changes, and the message must name that cause.
TEST(PasswordFile, AnotherUsersFileIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to another user";
    test::TempDir dir;
    const auto path = dir / "console-password";
    ASSERT_TRUE(writePasswordFile(path, sealedWith("pw")));
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    auto read = readPasswordFile(path);
    EXPECT_EQ(read.status, PasswordFileRead::Status::Refused);
    EXPECT_NE(read.error.find("owned by another user"), std::string::npos) << read.error;
}

TEST(PasswordFile, AChangeKeepsTheKeyChecksTheOldPasswordAndClears) {
    test::TempDir dir;
    const auto path = dir / "lib/console-password";
    std::string error;
    // No file yet: the caller has checked the old password elsewhere.
    ASSERT_EQ(changePasswordFile(path, "", "one", &error, kCheapestPasswordCost),
              PasswordFileChange::Changed)
        << error;
    // Kept to compare after the password change: clients hold this public key, so a newly made key
    // would lock the console out of them.
    const PublicKey first = readPasswordFile(path).sealed->publicKey;
    const std::string before = dir.read("lib/console-password");
    // The old password differs from the real one only in case, and the result is InvalidPassword,
    // kept apart from Failed, which reports a file that cannot be used.
    EXPECT_EQ(changePasswordFile(path, "One", "two", &error, kCheapestPasswordCost),
              PasswordFileChange::InvalidPassword);
    EXPECT_EQ(dir.read("lib/console-password"), before)
        << "a refused change leaves the file as it was";
    ASSERT_EQ(changePasswordFile(path, "one", "two", &error, kCheapestPasswordCost),
              PasswordFileChange::Changed);
    auto now = readPasswordFile(path);
    ASSERT_TRUE(now.sealed);
    EXPECT_EQ(now.sealed->publicKey, first) << "the clients' public key stays valid";
    EXPECT_EQ(unsealConsoleKey(*now.sealed, "two").status, ConsoleKeyUnseal::Status::Unlocked);
    EXPECT_EQ(modeOf(path), 0600u);
    // No temporary left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()),
              1);

    // An empty new password removes the file instead of sealing the key under an empty string. The
    // old password is still given.
    ASSERT_EQ(changePasswordFile(path, "two", "", &error, kCheapestPasswordCost),
              PasswordFileChange::Changed);
    EXPECT_FALSE(fs::exists(path));
    // A damaged file is reported, never replaced behind the user's back.
    dir.write("lib/console-password", "junk");
    ::chmod(path.c_str(), 0600);
    EXPECT_EQ(changePasswordFile(path, "", "three", &error, kCheapestPasswordCost),
              PasswordFileChange::Failed);
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
}

// Mode bits do not stop root, so the check for an unwritable directory means something only for an
// ordinary user.
TEST(PasswordFile, AnUnwritablePlaceIsNamedBeforeAnything) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write everywhere";
    test::TempDir dir;
    fs::create_directory(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0555);
    const auto problem = passwordFileWriteProblem(dir / "locked/obrix/console-password");
    ::chmod((dir / "locked").c_str(), 0755);
    EXPECT_NE(problem.find((dir / "locked").string()), std::string::npos) << problem;
    // Neither free nor obrix exists yet. Missing directories are no problem as long as they could
    // be created, and an empty string says so.
    EXPECT_EQ(passwordFileWriteProblem(dir / "free/obrix/console-password"), "");
}

} // namespace
} // namespace obrix
