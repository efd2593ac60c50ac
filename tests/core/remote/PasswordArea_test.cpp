#include "remote/PasswordArea.h"

#include <gtest/gtest.h>

#include <string>

namespace obrix {
namespace {

TEST(PasswordArea, ProgramIsBuiltWithoutPassword) {
    EXPECT_TRUE(isNoPasswordPattern(programStampArea()));
    EXPECT_FALSE(PasswordArea::ofProgram().hasPassword());
    auto pattern = noPasswordPattern();
    EXPECT_NE(pattern[0], 0);
    for (std::size_t i = 1; i < pattern.size(); ++i)
        EXPECT_EQ(pattern[i], 0);
}

TEST(PasswordArea, MarkerIsTheScrambledText) {
    std::string plain = "zvZVPasswordStampZVzv";
    auto marker = stampMarker();
    ASSERT_EQ(marker.size(), plain.size());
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
    auto empty = makePasswordDigest("");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(isNoPasswordPattern(*empty));
}

TEST(PasswordArea, TamperedDigestFails) {
    auto a = makePasswordDigest("pw");
    ASSERT_TRUE(a);
    for (std::size_t i : {std::size_t{0}, std::size_t{4}, std::size_t{15}}) {
        auto t = *a;
        t[i] ^= 0x01;
        EXPECT_FALSE(PasswordArea(t).checkPassword("pw")) << i;
    }
}

} // namespace
} // namespace obrix
