// How obrix holds a password: one buffer that never moves, wiped after use,
// and no core dump while it is held.
#include "Secret.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>

namespace obrix::cli {
namespace {

TEST(Secret, KeepsItsTextInOneBufferAndWipesIt) {
    Secret s;
    for (char c : std::string_view("pass word\r"))
        s.push(c);
    s.popBack();
    EXPECT_EQ(s.view(), "pass word");
    const char* where = s.view().data();

    // A move hands the buffer over: no second copy of the text.
    Secret moved = std::move(s);
    EXPECT_EQ(moved.view().data(), where);
    EXPECT_EQ(moved.view(), "pass word");

    moved.wipe();
    EXPECT_TRUE(moved.empty());
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_EQ(where[i], 0) << i;
}

TEST(Secret, TooLongTextIsMarkedNotGrown) {
    Secret s;
    for (std::size_t i = 0; i < Secret::kCapacity + 10; ++i)
        s.push('x');
    EXPECT_EQ(s.size(), Secret::kCapacity);
    EXPECT_TRUE(s.overflowed());
}

TEST(CoreDumpsOff, WhileAPasswordIsHeld) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &before), 0);
    const int dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    {
        CoreDumpsOff off;
        rlimit now{};
        ASSERT_EQ(::getrlimit(RLIMIT_CORE, &now), 0);
        EXPECT_EQ(now.rlim_cur, 0u);
        EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    }
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_cur);
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), dumpable);
}

} // namespace
} // namespace obrix::cli
