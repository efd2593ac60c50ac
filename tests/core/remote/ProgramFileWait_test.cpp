/*
 * Tests how the helper waits until a program file is free and then opens it for writing.
 * openProgramFileWhenFree takes the running check and the timing as arguments, so FakeRetryTiming
 * stands in for real sleeping. While the check reports a running program it sleeps and tries
 * again, for fifteen seconds at most; a file that cannot be opened for writing at all fails
 * without a wait. Further tests cover isProgramRunning, tried on the test's own executable, and
 * checkConsoleProgramFile, which decides whether a path is the expected console program.
 */
#include "remote/PasswordChange.h"
#include "remote/ProgramFileWait.h"
#include "support/FakeRetryTiming.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // The program stops running by the fake clock, so the test ends only if the wait sleeps
    // through the timing object it was given.
    auto runningFor3s = [&](auto&) {
        ++checks;
        return timing.slept() < std::chrono::seconds(3);
    };
    auto r = openProgramFileWhenFree(dir / "prog", timing, runningFor3s);
    EXPECT_EQ(r.status, Status::Opened);
    // Equality holds only if the retry sleeps add up to exactly 3 s; an interval that does not
    // divide 3 s would overshoot and fail here.
    EXPECT_EQ(timing.slept(), std::chrono::seconds(3));
}

TEST(ProgramFileWait, GivesUpAfterFifteenSeconds) {
    test::TempDir dir;
    dir.write("prog", "bytes");
    test::FakeRetryTiming timing;
    auto r = openProgramFileWhenFree(dir / "prog", timing, [](auto&) { return true; });
    EXPECT_EQ(r.status, Status::StillInUse);
    EXPECT_FALSE(r.fd);
    // The total is exact again, so the last sleep may not run past the limit.
    EXPECT_EQ(timing.slept(), std::chrono::seconds(15));
}

TEST(ProgramFileWait, MissingFileOrDirectoryFailsAtOnce) {
    test::TempDir dir;
    test::FakeRetryTiming timing;
    EXPECT_EQ(openProgramFileWhenFree(dir / "none", timing, nullptr).status, Status::Failed);
    // A directory and a FIFO both exist but are not regular files. An ordinary open of a FIFO for
    // writing alone would block until a reader came, so this case also guards against hanging.
    EXPECT_EQ(openProgramFileWhenFree(dir.path(), timing, nullptr).status, Status::Failed);
    ::mkfifo((dir / "fifo").c_str(), 0600);
    EXPECT_EQ(openProgramFileWhenFree(dir / "fifo", timing, nullptr).status, Status::Failed);
    EXPECT_TRUE(timing.sleeps.empty());
}

TEST(ProgramFileWait, SeesTheRunningProgram) {
    // The test program is certain to be running, which makes its own file a dependable positive
    // case.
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

namespace obrix {
namespace {

TEST(ProgramFileWait, SymbolicLinkIsNeverFollowed) {
    test::TempDir dir;
    dir.write("prog", "bytes");
    // The target is an ordinary writable file that would open under its own name, so the failure
    // can come only from the link.
    std::filesystem::create_symlink(dir / "prog", dir / "link");
    test::FakeRetryTiming timing;
    auto r = openProgramFileWhenFree(dir / "link", timing, nullptr);
    EXPECT_EQ(r.status, Status::Failed);
    EXPECT_TRUE(timing.sleeps.empty());
}

// A file this user may not write fails at once, however long the console
// runs. Root may write any file, so the check runs as an unprivileged user
// in a child process there.
TEST(ProgramFileWait, UnwritableFileFailsAtOnce) {
    test::TempDir dir;
    dir.write("prog", "bytes");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "prog").c_str(), 0555);
    // The running check says yes throughout, so a wait would use up the whole fifteen seconds. No
    // sleeps and EACCES show that the permission is tested before the wait. It gives a bool
    // because a forked child can report only through its exit code.
    auto check = [&] {
        test::FakeRetryTiming timing;
        auto r = openProgramFileWhenFree(dir / "prog", timing, [](auto&) { return true; });
        return r.status == Status::Failed && r.error == EACCES && timing.sleeps.empty() &&
               programFileWriteError(dir / "prog") == EACCES &&
               unwritableProgramFileText(dir / "prog", EACCES).find("cannot be written") !=
                   std::string::npos;
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first, while the process still has the right to change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ConsoleFileCheck, OnlyTheExpectedExecutableProgram) {
    test::TempDir dir;
    // A copy of /bin/true is a real executable, which the script further down is not.
    std::filesystem::copy_file("/bin/true", dir / "obrix-console");
    std::filesystem::copy_file("/bin/true", dir / "other");
    std::filesystem::create_symlink(dir / "obrix-console", dir / "link");
    const auto console = dir / "obrix-console";
    EXPECT_TRUE(checkConsoleProgramFile(console, console).ok);
    EXPECT_FALSE(checkConsoleProgramFile(dir / "other", console).ok);
    EXPECT_FALSE(checkConsoleProgramFile(dir / "link", console).ok);
    // An empty expected path matches nothing, so a console whose installation is unknown is
    // refused.
    EXPECT_FALSE(checkConsoleProgramFile(console, {}).ok);
    // Equal paths are not enough when no file is there.
    EXPECT_FALSE(checkConsoleProgramFile(dir / "missing", dir / "missing").ok);
    // The script has execute permission and is the expected path, so it can be refused only for
    // its contents.
    dir.write("script", "#!/bin/sh\n");
    ::chmod((dir / "script").c_str(), 0755);
    EXPECT_FALSE(checkConsoleProgramFile(dir / "script", dir / "script").ok);
    ::chmod(console.c_str(), 0644);
    // The same file passed above; taking away its execute permission is the only change.
    EXPECT_FALSE(checkConsoleProgramFile(console, console).ok);
}

} // namespace
} // namespace obrix
