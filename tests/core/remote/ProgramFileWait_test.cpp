#include "remote/PasswordChange.h"
#include "remote/ProgramFileWait.h"
#include "support/FakeRetryTiming.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace obrix {
namespace {

using Status = ProgramFileOpen::Status;

TEST(ProgramFileWait, OpensAFreeFileAtOnce) {
    test::TempDir dir;
    dir.write("prog", "bytes");
    test::FakeRetryTiming timing;
    auto r = openProgramFileWhenFree(dir / "prog", timing, [](auto&) { return false; });
    EXPECT_EQ(r.status, Status::Opened);
    EXPECT_TRUE(r.fd);
    EXPECT_TRUE(timing.sleeps.empty());
}

TEST(ProgramFileWait, WaitsWhileTheProgramRuns) {
    test::TempDir dir;
    dir.write("prog", "bytes");
    test::FakeRetryTiming timing;
    int checks = 0;
    auto runningFor3s = [&](auto&) {
        ++checks;
        return timing.slept() < std::chrono::seconds(3);
    };
    auto r = openProgramFileWhenFree(dir / "prog", timing, runningFor3s);
    EXPECT_EQ(r.status, Status::Opened);
    EXPECT_EQ(timing.slept(), std::chrono::seconds(3));
}

TEST(ProgramFileWait, GivesUpAfterFifteenSeconds) {
    test::TempDir dir;
    dir.write("prog", "bytes");
    test::FakeRetryTiming timing;
    auto r = openProgramFileWhenFree(dir / "prog", timing, [](auto&) { return true; });
    EXPECT_EQ(r.status, Status::StillInUse);
    EXPECT_FALSE(r.fd);
    EXPECT_EQ(timing.slept(), std::chrono::seconds(15));
}

TEST(ProgramFileWait, MissingFileOrDirectoryFailsAtOnce) {
    test::TempDir dir;
    test::FakeRetryTiming timing;
    EXPECT_EQ(openProgramFileWhenFree(dir / "none", timing, nullptr).status, Status::Failed);
    EXPECT_EQ(openProgramFileWhenFree(dir.path(), timing, nullptr).status, Status::Failed);
    ::mkfifo((dir / "fifo").c_str(), 0600);
    EXPECT_EQ(openProgramFileWhenFree(dir / "fifo", timing, nullptr).status, Status::Failed);
    EXPECT_TRUE(timing.sleeps.empty());
}

TEST(ProgramFileWait, SeesTheRunningProgram) {
    auto self = runningProgramFile();
    ASSERT_FALSE(self.empty());
    EXPECT_TRUE(isProgramRunning(self));
    test::TempDir dir;
    dir.write("copy", "not running");
    EXPECT_FALSE(isProgramRunning(dir / "copy"));
    EXPECT_FALSE(isProgramRunning(dir / "missing"));
}

} // namespace
} // namespace obrix
