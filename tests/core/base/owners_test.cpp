/*
 * Checks two owning types: a file descriptor holder that closes what it holds, and a SHA-256
 * digest that is fed in pieces and can be taken once.
 */
#include "base/Sha256.h"
#include "base/UniqueFd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace obrix {
namespace {

// For a closed descriptor F_GETFD fails with EBADF; another error would still mean that it is
// open.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

TEST(UniqueFd, ClosesWhatItHoldsOnceAndHandsItOn) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        UniqueFd a(fds[0]);
        UniqueFd b(fds[1]);
        a.reset(a.get()); // the same descriptor again: kept open
        EXPECT_TRUE(isOpen(fds[0]));
        UniqueFd moved(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(moved.get(), fds[0]);
        moved = std::move(b); // the read end closes, the write end moves in
        EXPECT_FALSE(isOpen(fds[0]));
        EXPECT_EQ(moved.get(), fds[1]);
        // After release() the holder no longer closes the descriptor, so the test has to.
        const int released = moved.release();
        EXPECT_FALSE(moved);
        ::close(released);
    }
    ASSERT_EQ(::pipe(fds), 0);
    { UniqueFd r(fds[0]), w(fds[1]); }
    EXPECT_FALSE(isOpen(fds[0]));
    EXPECT_FALSE(isOpen(fds[1]));
}

std::string hex(const Sha256::Digest& d) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The text is 56 bytes long; with the padding byte and the 8-byte length that makes 65, which
// spills into a second 64-byte block. The empty update in the middle must not change the digest.
TEST(Sha256, PiecesGiveTheDigestOfTheWholeAndItIsTakenOnce) {
    // FIPS 180-2's two-block example.
    const std::string_view text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    Sha256 sha;
    ASSERT_TRUE(sha.update(text.data(), 10));
    ASSERT_TRUE(sha.update(text.data() + 10, 0));
    ASSERT_TRUE(sha.update(text.data() + 10, text.size() - 10));
    const auto digest = sha.finish();
    ASSERT_TRUE(digest);
    EXPECT_EQ(hex(*digest), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // Once the digest is taken, both finish() and update() must refuse.
    EXPECT_FALSE(sha.finish());
    EXPECT_FALSE(sha.update(text.data(), 1));
    const auto empty = Sha256::of({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(hex(*empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

} // namespace
} // namespace obrix
