/*
 * Tests the console's side of a password change, from confirming the new password to handing both
 * passwords to a helper process. startPasswordChange first checks that the files can be written,
 * then asks the restart question, then starts the helper, and calls the close callback only once
 * the helper has started. RecordingLauncher replaces the real launcher in those tests, while the
 * SpawnHelperLauncher tests run real child processes. helperStartFor builds the HelperStart that
 * says which program file to change and how to start the console again.
 */
#include "remote/CommandLine.h"
#include "remote/PasswordChange.h"
#include "support/ScriptedPrompt.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace obrix {
namespace {

using test::ScriptedPrompt;

// Records the last start and answers with a preset result, so a test can play a helper that fails
// without creating a process.
class RecordingLauncher final : public HelperLauncher {
public:
    bool start(const HelperStart& s, std::string_view oldPw, std::string_view newPw) override {
        started = s;
        // The views need only be valid during the call, so the text is copied for the checks made
        // later.
        passwords = std::string(oldPw) + "|" + std::string(newPw);
        ++calls;
        return result;
    }
    HelperStart started;
    std::string passwords;
    int calls = 0;
    bool result = true;
};

// No test creates this program file, yet the tests that use it expect to reach the restart
// question, so the write check must let such a path through.
const HelperStart kStart{"/opt/obrix/obrix-console", "/opt/obrix/obrix-console -C /srv/obrix", {}};

TEST(PasswordChange, MismatchedConfirmationShowsTheMessage) {
    ScriptedPrompt prompt;
    EXPECT_TRUE(confirmNewPassword("Abc", "Abc", prompt));
    EXPECT_TRUE(prompt.shown.empty());
    EXPECT_FALSE(confirmNewPassword("Abc", "abc", prompt));
    ASSERT_EQ(prompt.texts(), std::vector<std::string>{std::string(kPasswordMismatchText)});
}

TEST(PasswordChange, CancelledRestartChangesNothing) {
    ScriptedPrompt prompt;
    prompt.answer(Prompt::Answer::Cancel);
    RecordingLauncher launcher;
    int closes = 0;
    EXPECT_EQ(startPasswordChange("old", "new", kStart, prompt, launcher, [&] { ++closes; }),
              PasswordChangeResult::NotChanged);
    EXPECT_EQ(launcher.calls, 0);
    EXPECT_EQ(closes, 0);
    // The order matters: the question comes first, and the notice that nothing changed follows the
    // cancel.
    ASSERT_EQ(prompt.shown.size(), 2u);
    EXPECT_EQ(prompt.shown[0].text, kRestartQuestionText);
    EXPECT_EQ(prompt.shown[0].icon, Prompt::Icon::Question);
    EXPECT_EQ(prompt.shown[1].text, kPasswordNotChangedText);
}

TEST(PasswordChange, RestartStartsTheHelperAndClosesTheConsole) {
    ScriptedPrompt prompt;
    prompt.answer(Prompt::Answer::Ok);
    RecordingLauncher launcher;
    int closes = 0;
    EXPECT_EQ(startPasswordChange("old", "new", kStart, prompt, launcher, [&] { ++closes; }),
              PasswordChangeResult::HelperStarted);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(launcher.started.programFile, kStart.programFile);
    EXPECT_EQ(launcher.started.commandLine, kStart.commandLine);
    EXPECT_EQ(launcher.passwords, "old|new");
    // Only the question was shown; a successful start adds no message of its own, since the
    // console closes.
    EXPECT_EQ(prompt.shown.size(), 1u);
}

TEST(PasswordChange, HelperThatCannotStartKeepsTheConsoleOpen) {
    ScriptedPrompt prompt;
    prompt.answer(Prompt::Answer::Ok);
    RecordingLauncher launcher;
    launcher.result = false;
    int closes = 0;
    EXPECT_EQ(startPasswordChange("old", "new", kStart, prompt, launcher, [&] { ++closes; }),
              PasswordChangeResult::HelperFailed);
    // Closing depends on the launcher's result: had the console closed before the helper was known
    // to run, nobody would be left to show the error below.
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(prompt.shown.back().text, kPasswordNotChangedText);
    EXPECT_EQ(prompt.shown.back().icon, Prompt::Icon::Error);
}

// A console program file that this user can never write is reported before
// the restart question, and the console stays open. Root writes any file,
// so the check runs as an unprivileged user in a child process there.
TEST(PasswordChange, UnwritableProgramFileFailsAtOnce) {
    test::TempDir dir;
    // The directory is opened to 0755 so that the unprivileged child can reach the file, and the
    // file's 0555 is what denies writing.
    dir.write("obrix-console", "program");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "obrix-console").c_str(), 0555);
    // Gives one bool instead of using test macros, because under root it runs in a forked child,
    // where a recorded failure would stay in the child's memory. Only the exit code reaches the
    // parent.
    auto check = [&] {
        ScriptedPrompt prompt;
        RecordingLauncher launcher;
        int closes = 0;
        HelperStart start{dir / "obrix-console", "obrix-console", {}};
        auto r = startPasswordChange("old", "new", start, prompt, launcher, [&] { ++closes; });
        return r == PasswordChangeResult::NotChanged && launcher.calls == 0 && closes == 0 &&
               prompt.shown.size() == 1 &&
               prompt.shown[0].text.find("cannot be written") != std::string::npos &&
               prompt.shown[0].text.find(kPasswordNotChangedText) != std::string::npos;
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group must change first, since after setuid the process no longer has the right to
        // call setgid. _exit keeps the child from going on with the remaining tests and from
        // flushing output buffers copied from the parent.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // On Linux a printed status of 256 means exit code 1, a failed check, and 512 means exit code
    // 2, a failed change of user.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The password file's place is checked as well: a console that may write its
// program file but not where its password file goes is told so before it
// closes (as an ordinary user; root is run as nobody here).
TEST(PasswordChange, UnwritablePasswordFileFailsAtOnce) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "var");
    // For a program in bin the password file belongs in var/lib/obrix beside it. Only var exists
    // here, so the check has to judge by the nearest existing directory, and the message must name
    // that one. The 0777 modes leave var as the single obstacle.
    dir.write("bin/obrix-console", "program");
    ::chmod(dir.path().c_str(), 0777);
    ::chmod((dir / "bin").c_str(), 0777);
    ::chmod((dir / "bin/obrix-console").c_str(), 0777);
    ::chmod((dir / "var").c_str(), 0555);
    auto check = [&] {
        ScriptedPrompt prompt;
        RecordingLauncher launcher;
        HelperStart start{dir / "bin/obrix-console", "obrix-console", {}};
        auto r = startPasswordChange("old", "new", start, prompt, launcher, [] {});
        return r == PasswordChangeResult::NotChanged && launcher.calls == 0 &&
               prompt.shown.size() == 1 &&
               prompt.shown[0].text.find("may not write " + (dir / "var").string()) !=
                   std::string::npos;
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Group before user here too, as setgid needs the rights that setuid gives up.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// With `tee` standing in for the helper, the two arguments become the files
// it copies its standard input to: that shows what reached the argv and what
// reached stdin.
TEST(SpawnHelperLauncher, PasswordsGoToStandardInputOnly) {
    test::TempDir dir;
    SpawnHelperLauncher launcher("/usr/bin/tee");
    HelperStart start{dir / "first", (dir / "second").string(), {}};
    ASSERT_TRUE(launcher.start(start, "old pw", "new pw"));
    ASSERT_GT(launcher.lastPid(), 0);
    // A group of its own keeps signals sent to the console's group, such as Ctrl+C in a terminal,
    // from reaching the helper. This is asked before waitpid, because the process id stays valid
    // only until the child is reaped.
    EXPECT_EQ(::getpgid(launcher.lastPid()), launcher.lastPid()) << "own process group";
    int status = 0;
    // tee ends when its input ends, so this wait would hang if the launcher kept the writing end
    // open.
    ASSERT_EQ(::waitpid(launcher.lastPid(), &status, 0), launcher.lastPid());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(dir.read("first"), "old pw\nnew pw\n");
    EXPECT_EQ(dir.read("second"), "old pw\nnew pw\n");
}

TEST(SpawnHelperLauncher, RunsInTheGivenDirectory) {
    test::TempDir dir;
    SpawnHelperLauncher launcher("/usr/bin/tee");
    // The relative names show the directory: tee creates relative-a under dir only if the child
    // was moved there before it opened the file.
    HelperStart start{"relative-a", "relative-b", dir.path()};
    ASSERT_TRUE(launcher.start(start, "", "x"));
    int status = 0;
    ASSERT_EQ(::waitpid(launcher.lastPid(), &status, 0), launcher.lastPid());
    // An empty old password still takes a line, so the new one stays on the second line.
    EXPECT_EQ(dir.read("relative-a"), "\nx\n");
}

TEST(HelperStartFor, RestartsTheRunningProgramFileWithTheSameArguments) {
    // The first argument is relative and gets replaced by the full path of the running program,
    // which holds in whatever directory the restart happens. The space and the semicolon need
    // quoting, which splitCommandLine must undo exactly.
    std::vector<std::string> args{"./obrix-console", "-C", "data dir", "a;b.zqs"};
    auto start = helperStartFor(args, "/srv/start");
    const auto self = runningProgramFile();
    EXPECT_EQ(start.programFile, self);
    auto split = splitCommandLine(start.commandLine);
    ASSERT_TRUE(split);
    EXPECT_EQ(*split, (std::vector<std::string>{self.string(), "-C", "data dir", "a;b.zqs"}));
    EXPECT_EQ(start.workingDirectory, "/srv/start");
}

TEST(SpawnHelperLauncher, MissingHelperFails) {
    test::TempDir dir;
    SpawnHelperLauncher launcher(dir / "no-such-helper");
    // The failure has to come back from start itself, since startPasswordChange decides by that
    // result whether the console stays open.
    EXPECT_FALSE(launcher.start({dir / "p", "p", {}}, "a", "b"));
}

} // namespace
} // namespace obrix
