/*
 * Forks a child that turns core dumps off and checks its own limits and dumpable flag. Each failed
 * step sets its own bit in the exit code, so a status of 5 would mean steps 1 and 4 failed.
 */
#include "remote/CoreDumps.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace obrix {
namespace {

// In a child of its own, so that the test program keeps its limits.
TEST(CoreDumps, TurnedOffForGoodAndTheProcessHiddenUntilAsked) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int code = 0;
        rlimit limit{};
        if (!turnCoreDumpsOff())
            code |= 1;
        if (::getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_cur != 0 || limit.rlim_max != 0)
            code |= 2;
        if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0)
            code |= 4;
        // Becoming visible again restores the dumpable flag only; the core size limit has to stay
        // 0.
        setVisibleToOwnUser(true);
        if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1 || ::getrlimit(RLIMIT_CORE, &limit) != 0 ||
            limit.rlim_cur != 0)
            code |= 8;
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace obrix
