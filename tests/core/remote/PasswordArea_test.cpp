/*
 * Tests how a password becomes a small stamp area and how typed text is checked against it.
 * makePasswordDigest gives a salted digest, or nothing when the cost is out of range, and a
 * PasswordArea built on the digest answers checkPassword. An area equal to the no-password pattern
 * stands for no password at all. The later tests cover the cost kept in the first byte, and areas
 * that lack it, which legacyDigest builds by hand.
 */
#include "remote/PasswordArea.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

namespace obrix {
namespace {

TEST(PasswordArea, ProgramIsBuiltWithoutPassword) {
    EXPECT_TRUE(isNoPasswordPattern(programStampArea()));
    EXPECT_FALSE(PasswordArea::ofProgram().hasPassword());
    auto pattern = noPasswordPattern();
    EXPECT_NE(pattern[0], 0);
    for (std::size_t i = 1; i < pattern.size(); ++i)
        EXPECT_EQ(pattern[i], 0) << i;
}

TEST(PasswordArea, MarkerIsTheScrambledText) {
    std::string plain = "zvZVPasswordStampZVzv";
    auto marker = stampMarker();
    ASSERT_EQ(marker.size(), plain.size());
    // The shift is measured on the first byte, so the test fixes no value for it, only that it is
    // nonzero and the same for the whole text. The casts make both the subtraction and the
    // addition wrap modulo 256.
    const std::uint8_t shift = static_cast<std::uint8_t>(marker[0] - plain[0]);
    EXPECT_NE(shift, 0);
    for (std::size_t i = 0; i < plain.size(); ++i)
        EXPECT_EQ(marker[i], static_cast<std::uint8_t>(plain[i] + shift)) << i;
}

TEST(PasswordArea, DigestChecksExactlyAndIsSalted) {
    auto a = makePasswordDigest("Open Sesame 15c");
    auto b = makePasswordDigest("Open Sesame 15c");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b) << "each digest has its own salt";
    PasswordArea area(*a);
    EXPECT_TRUE(area.hasPassword());
    EXPECT_TRUE(area.checkPassword("Open Sesame 15c"));
    EXPECT_TRUE(PasswordArea(*b).checkPassword("Open Sesame 15c"));
    EXPECT_FALSE(area.checkPassword("open sesame 15c"));
    EXPECT_FALSE(area.checkPassword("Open Sesame 15"));
    EXPECT_FALSE(area.checkPassword(""));
}

TEST(PasswordArea, EmptyTextPassesOnlyWithoutPassword) {
    EXPECT_TRUE(PasswordArea(noPasswordPattern()).checkPassword(""));
    EXPECT_FALSE(PasswordArea(noPasswordPattern()).checkPassword("x"));
    // An empty text gets an ordinary digest here, not the pattern, so code that wants to clear a
    // password has to write noPasswordPattern() itself.
    auto empty = makePasswordDigest("");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(isNoPasswordPattern(*empty));
}

TEST(PasswordArea, TamperedDigestFails) {
    auto a = makePasswordDigest("pw");
    ASSERT_TRUE(a);
    // Byte 0 holds the cost and byte 15 is the last one legacyDigest fills; one flipped bit is
    // enough to fail the check.
    for (std::size_t i : {std::size_t{0}, std::size_t{4}, std::size_t{15}}) {
        auto t = *a;
        t[i] ^= 0x01;
        EXPECT_FALSE(PasswordArea(t).checkPassword("pw")) << i;
    }
}

} // namespace
} // namespace obrix

namespace obrix {
namespace {

TEST(PasswordDigestCost, RecordedInTheFirstByteAtTodaysCostByDefault) {
    EXPECT_EQ(digestRounds(kDefaultDigestCost), 600'000);
    auto a = makePasswordDigest("pw");
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)[0], kDigestCostTag | kDefaultDigestCost);
    EXPECT_EQ(digestRoundsOf(*a), 600'000);
    EXPECT_GE(digestRoundsOf(*a), 600'000);

    // Cost 0 is the lowest one accepted, as -1 is refused below. Its 9,375 rounds are 1/64 of the
    // default 600,000, which keeps a test quick.
    auto cheap = makePasswordDigest("pw", 0);
    ASSERT_TRUE(cheap);
    EXPECT_EQ(digestRoundsOf(*cheap), 9'375);
    EXPECT_TRUE(digestMatches(*cheap, "pw"));
    EXPECT_FALSE(digestMatches(*cheap, "pW"));
    EXPECT_FALSE(makePasswordDigest("pw", kMaxDigestCost + 1));
    EXPECT_FALSE(makePasswordDigest("pw", -1));
}

// An area stamped before the cost was recorded: four random salt bytes and
// 100,000 rounds.
StampArea legacyDigest(std::string_view password, std::array<std::uint8_t, 4> salt) {
    StampArea area{};
    std::copy(salt.begin(), salt.end(), area.begin());
    // The four salt bytes serve as the PBKDF2 salt and also open the area; the 12 derived bytes
    // follow at offset 4, making 16.
    PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt.data(), 4, 100'000, EVP_sha256(),
                      12, area.data() + 4);
    return area;
}

TEST(PasswordDigestCost, OlderStampsStillVerify) {
    // A first byte of the costed form, and one of neither form.
    for (auto salt : {std::array<std::uint8_t, 4>{0xB3, 1, 2, 3},
                      std::array<std::uint8_t, 4>{0x17, 0xFE, 0x00, 0x42}}) {
        SCOPED_TRACE("salt starting " + std::to_string(int(salt[0])));
        // With 0xB3 the salt byte reads like a recorded cost, so a check that relied on it alone
        // would run the wrong number of rounds instead of the 100,000 used here.
        const StampArea old = legacyDigest("Old Secret", salt);
        PasswordArea area(old);
        EXPECT_TRUE(area.hasPassword());
        EXPECT_TRUE(area.checkPassword("Old Secret"));
        EXPECT_FALSE(area.checkPassword("old secret"));
    }
    EXPECT_EQ(digestRoundsOf(legacyDigest("x", {0x17, 0, 0, 0})), kLegacyDigestRounds);
}

} // namespace
} // namespace obrix
