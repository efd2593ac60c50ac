/*
 * Checks opening files with retries, and reading and replacing whole files. A fake timing records
 * the sleeps instead of waiting, and a replaceable open call produces the errors, so a full minute
 * of retrying runs at once. The whole-file tests look at the directory afterwards as well, since a
 * replacement must leave either the new or the old content and no temporary file.
 */
#include "base/RetryingOpen.h"
#include "base/WholeFile.h"

#include "support/FakeRetryTiming.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>

namespace obrix {
namespace {

using test::FakeRetryTiming;
using test::TempDir;
using namespace std::chrono_literals;

TEST(RetryingOpen, MissingFileForReadingFailsAtOnce) {
    TempDir dir;
    FakeRetryTiming timing;
    EXPECT_EQ(retryingOpen(dir / "absent.zqs", "rb", timing), nullptr);
    EXPECT_TRUE(timing.sleeps.empty());
}

// 120 sleeps of 500 ms make the 60 seconds. The errno of the failed open must still be there for
// the caller afterwards.
TEST(RetryingOpen, RetriesEveryHalfSecondForSixtySeconds) {
    TempDir dir;
    FakeRetryTiming timing;
    // A file the other program keeps busy fails every time.
    ScopedOpenCall busy([](const char*, int, mode_t) {
        errno = EBUSY;
        return -1;
    });
    EXPECT_EQ(retryingOpen(dir / "such.zqs", "wb", timing), nullptr);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(timing.sleeps.size(), 120u);
    EXPECT_EQ(timing.slept(), 60s);
    for (auto d : timing.sleeps)
        EXPECT_EQ(d, 500ms);
}

TEST(RetryingOpen, SucceedsOnceTheFileCanBeOpened) {
    TempDir dir;
    int calls = 0;
    ScopedOpenCall busyThrice([&](const char* path, int flags, mode_t mode) {
        // Calls one to three fail and the fourth reaches the real open, so there are three sleeps,
        // one after each failure.
        if (++calls <= 3) {
            errno = EBUSY;
            return -1;
        }
        return ::open(path, flags, mode);
    });
    FakeRetryTiming timing;
    FilePtr f = retryingOpen(dir / "job.zqj", "wb", timing);
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(timing.sleeps.size(), 3u);
}

TEST(RetryingOpen, DefaultTimingCanBeReplacedForAScope) {
    TempDir dir;
    FakeRetryTiming timing;
    ScopedOpenCall busy([](const char*, int, mode_t) {
        errno = EAGAIN;
        return -1;
    });
    {
        ScopedRetryTiming scoped(timing);
        EXPECT_EQ(&defaultRetryTiming(), &timing);
        EXPECT_EQ(retryingOpen(dir / "x", "wb"), nullptr);
    }
    // Leaving the inner block restores the system timing. The fake one is declared outside the
    // block, so it outlives its use as the default.
    EXPECT_EQ(&defaultRetryTiming(), &systemRetryTiming());
    EXPECT_EQ(timing.sleeps.size(), 120u);
}

TEST(WholeFile, ReplacesContentAndLeavesNoTemporaryBehind) {
    TempDir dir;
    dir.write("a.zqs", "old content");
    ASSERT_TRUE(writeFileAtomically(dir / "a.zqs", "new"));
    EXPECT_EQ(dir.read("a.zqs"), "new");
    // One directory entry means that only the target is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    auto back = readWholeFile(dir / "a.zqs", 100);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "new");
}

TEST(WholeFile, AFailedWriteKeepsThePreviousFile) {
    TempDir dir;
    const std::string old(3000, 'o');
    dir.write("a.zqs", old);

    // A file-size limit makes the write fail part-way, as a full disk would.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the code can handle.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft one
    // again.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool ok = writeFileAtomically(dir / "a.zqs", std::string(100000, 'n'), &error);
    // Put back before the checks, because the limit holds for the whole process, including any
    // output file the test run writes.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(dir.read("a.zqs"), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
        << "the temporary file is removed";
}

TEST(WholeFile, RefusesWhatItCannotSafelyRead) {
    TempDir dir;
    FakeRetryTiming timing;
    ScopedRetryTiming scoped(timing);
    std::filesystem::create_directory(dir / "folder.zqs");
    std::string error;
    EXPECT_FALSE(readWholeFile(dir / "folder.zqs", 100, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos);
    // One byte more than the limit of 100 passed to the read below.
    dir.write("big", std::string(101, 'x'));
    EXPECT_FALSE(readWholeFile(dir / "big", 100, &error));
    EXPECT_FALSE(readWholeFile(dir / "absent", 100, &error));
    // None of the three refused reads was retried. This is checked before the write below, which
    // may sleep.
    EXPECT_TRUE(timing.sleeps.empty());
    // A directory in the way of the target: the write fails and the
    // directory stays.
    EXPECT_FALSE(writeFileAtomically(dir / "folder.zqs", "data", &error));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.zqs"));
}

} // namespace
} // namespace obrix
