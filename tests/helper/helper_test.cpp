#include "ProgramRun.h"

#include "remote/CommandLine.h"
#include "remote/ConsolePassword.h"
#include "remote/PasswordArea.h"
#include "remote/RemoteCommand.h"
#include "remote/RemoteTransport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace obrix {
namespace {

namespace fs = std::filesystem;
using test::runProgram;

// The restarted console runs on after the helper has exited; a test waits
// (bounded) for what it leaves behind.
std::string waitForFile(const fs::path& path) {
    for (int i = 0; i < 1000; ++i) {
        if (fs::exists(path) && fs::file_size(path) > 0)
            return test::readFile(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

// Each test works on an installation of its own: a copy of the probe
// program as the console in bin/ and a copy of the helper in
// libexec/obrix/, as an installation lays them out.
class HelperTest : public ::testing::Test {
protected:
    HelperTest() : console(dir / "bin/obrix-console"), helperFile(dir / "libexec/obrix/zqhelper") {
        fs::create_directories(console.parent_path());
        fs::create_directories(helperFile.parent_path());
        fs::copy_file(STAMP_PROBE_PATH, console);
        fs::copy_file(ZQHELPER_PATH, helperFile);
    }

    test::ProgramResult helper(const std::string& input, const std::string& restart = "",
                               const fs::path& program = {}) {
        return runProgram(
            {helperFile.string(), (program.empty() ? console : program).string(), restart}, input,
            dir.path());
    }
    std::string probe(const std::string& mode, const std::string& input = "") {
        return runProgram({console.string(), mode}, input, dir.path()).out;
    }
    bool matches(const std::string& password) {
        return probe("check", password + "\n") == "match\n";
    }

    test::TempDir dir;
    fs::path console;
    fs::path helperFile;
};

TEST_F(HelperTest, SetCheckRefuseAndClearThePassword) {
    ASSERT_EQ(probe("has"), "none\n");

    auto r = helper("\nS3cret pass 15c\n");
    EXPECT_EQ(r.out, "Success.\n") << r.err;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(probe("has"), "password\n");
    EXPECT_TRUE(matches("S3cret pass 15c"));
    EXPECT_FALSE(matches("s3cret pass 15c"));

    r = helper("wrong\nother\n");
    EXPECT_EQ(r.out, "Invalid Password.\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(matches("S3cret pass 15c"));

    r = helper("S3cret pass 15c\n\n");
    EXPECT_EQ(r.out, "Success.\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(probe("has"), "none\n");
    // The cleared program file is byte for byte the one that was built.
    EXPECT_EQ(test::readFile(console), test::readFile(STAMP_PROBE_PATH));
}

TEST_F(HelperTest, PasswordLinesMayEndInCarriageReturns) {
    EXPECT_EQ(helper("\r\nabc\r\n").out, "Success.\n");
    EXPECT_TRUE(matches("abc"));
    EXPECT_EQ(helper("abc\r\n\r\n").out, "Success.\n");
    EXPECT_EQ(probe("has"), "none\n");
}

TEST_F(HelperTest, ConsoleWithoutMarkerAndMissingConsole) {
    // An ELF program of the right name and place, but without the area.
    fs::remove(console);
    fs::copy_file("/bin/true", console);
    const auto before = test::readFile(console);
    auto r = helper("\npw\n");
    EXPECT_EQ(r.out, "Error: File does not contain password.\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(test::readFile(console), before);
    fs::remove(console);
    r = helper("\npw\n");
    EXPECT_EQ(r.out, "Error reading file.\n");
    EXPECT_EQ(r.exitCode, 1);
}

// Only the console of the helper's own installation is ever rewritten: not
// a link to it, not another program holding the marker (obrix, the helper
// itself), not a file that is not a program, and not a file elsewhere.
TEST_F(HelperTest, RewritesNothingButItsOwnConsole) {
    fs::create_symlink(console, dir / "bin/link");
    fs::copy_file(STAMP_PROBE_PATH, dir / "bin/obrix");
    dir.write("bin/plain", std::string(5000, 'p'));
    fs::permissions(dir / "bin/plain", fs::perms::owner_all);
    const auto marker = stampMarker();
    dir.write("notes",
              "#!/bin/sh\n" + std::string(marker.begin(), marker.end()) + std::string(16, '\1'));
    const auto probeBytes = test::readFile(STAMP_PROBE_PATH);
    const auto helperBytes = test::readFile(helperFile);

    struct Case {
        fs::path program;
        const char* why;
    } cases[] = {{dir / "bin/link", "symbolic link"},
                 {dir / "bin/obrix", "not the console's program file"},
                 {helperFile, "not the console's program file"},
                 {dir / "bin/plain", "not the console's program file"},
                 {dir / "notes", "not an executable program file"},
                 {"/etc/hostname", "not"}};
    for (const auto& c : cases) {
        auto r = helper("\nnew\n", "", c.program);
        EXPECT_EQ(r.out, "Error reading file.\n") << c.program;
        EXPECT_EQ(r.exitCode, 1) << c.program;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << c.program << ": " << r.err;
    }
    EXPECT_EQ(probe("has"), "none\n");
    EXPECT_EQ(test::readFile(dir / "bin/obrix"), probeBytes);
    EXPECT_EQ(test::readFile(helperFile), helperBytes);
    EXPECT_EQ(dir.read("bin/plain"), std::string(5000, 'p'));

    // The console's own file, but it is not a program (no ELF header) or
    // may not be executed.
    fs::remove(console);
    fs::copy_file(dir / "notes", console);
    fs::permissions(console, fs::perms::owner_all);
    auto r = helper("\nnew\n");
    EXPECT_EQ(r.out, "Error reading file.\n");
    EXPECT_NE(r.err.find("not an executable program file"), std::string::npos) << r.err;
    fs::remove(console);
    fs::copy_file(STAMP_PROBE_PATH, console);
    fs::permissions(console, fs::perms::owner_read | fs::perms::owner_write);
    r = helper("\nnew\n");
    EXPECT_EQ(r.out, "Error reading file.\n");
    EXPECT_EQ(test::readFile(console), probeBytes);
}

TEST_F(HelperTest, HelperOutsideAnInstallationChangesNothing) {
    fs::copy_file(ZQHELPER_PATH, dir / "zqhelper");
    auto r = runProgram({(dir / "zqhelper").string(), console.string(), ""}, "\nnew\n", dir.path());
    EXPECT_EQ(r.out, "Error reading file.\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(probe("has"), "none\n");
}

TEST_F(HelperTest, NoPasswordsOnStandardInputChangesNothing) {
    auto r = helper("");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(probe("has"), "none\n");
}

TEST_F(HelperTest, RestartsTheCommandLineWithoutAShell) {
    std::vector<std::string> args{"/usr/bin/touch", "a;b c", "$(id)", "done"};
    auto r = helper("\n\n", joinCommandLine(args));
    EXPECT_EQ(r.out, "Success.\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (int i = 0; i < 1000 && !fs::exists(dir / "done"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(dir / "a;b c"));
    EXPECT_TRUE(fs::exists(dir / "$(id)"));
    EXPECT_FALSE(fs::exists(dir / "a"));

    // Unquoted shell syntax is just more arguments.
    r = helper("\n\n", "/usr/bin/touch hi; touch injected");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (int i = 0; i < 1000 && !fs::exists(dir / "injected"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(dir / "hi;"));
    EXPECT_TRUE(fs::exists(dir / "touch"));
}

// The restarted console finds the outcome in its environment, whatever it
// was, and an outcome in the helper's own environment is not passed on.
TEST_F(HelperTest, RestartedConsoleLearnsTheOutcome) {
    const std::string restart = joinCommandLine(
        std::vector<std::string>{"/bin/sh", "-c", "echo \"$OBRIX_PASSWORD_OUTCOME\" > outcome"});
    ::setenv("OBRIX_PASSWORD_OUTCOME", "success", 1);
    auto r = helper("\npw\n", restart, dir / "missing");
    ::unsetenv("OBRIX_PASSWORD_OUTCOME");
    EXPECT_EQ(r.out, "Error reading file.\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(waitForFile(dir / "outcome"), "read-error\n");

    fs::remove(dir / "outcome");
    r = helper("wrong\npw\n", restart);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(waitForFile(dir / "outcome"), "success\n");
    fs::remove(dir / "outcome");
    r = helper("wrong\nother\n", restart);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(waitForFile(dir / "outcome"), "invalid-password\n");
}

TEST_F(HelperTest, UnusableRestartCommandIsReported) {
    auto r = helper("\n\n", "'unterminated");
    EXPECT_EQ(r.out, "Success.\n");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err, "");
    r = helper("\n\n", "/no/such/console");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("cannot start"), std::string::npos) << r.err;
}

TEST_F(HelperTest, WaitsUntilTheConsoleHasExited) {
    test::RunningProgram running({console.string(), "hold"});
    ASSERT_GT(running.pid(), 0);
    test::RunningProgram changing({helperFile.string(), console.string(), ""});
    changing.write("\nheld\n");
    changing.closeInput();
    // The helper cannot get at the file while the copy runs; once that
    // exits, the change goes through.
    running.closeInput();
    EXPECT_EQ(running.wait(), 0);
    EXPECT_EQ(changing.wait(), 0);
    EXPECT_TRUE(matches("held"));
}

// Collects what a request would send.
class CaptureTransport final : public RemoteTransport {
public:
    std::vector<std::vector<std::uint8_t>> sent;
    std::ptrdiff_t send(const NetworkNumber&, std::span<const std::uint8_t> d) override {
        sent.emplace_back(d.begin(), d.end());
        return static_cast<std::ptrdiff_t>(d.size());
    }
};

std::vector<std::uint8_t> rebootDatagram() {
    CRebootCommand c;
    c.addTarget({198, 18, 0, 255}, NodeAddress{2, 0, 0, 0, 0, 7});
    CaptureTransport t;
    c.send(t, [](auto) {});
    return t.sent.at(0);
}

// The helper signs for a console that may not read its password file: the
// password unseals the key of the installation's file, each datagram comes
// back with its signed trailer, and nothing but a request is signed.
TEST_F(HelperTest, SignsRequestsWithTheKeyThePasswordUnseals) {
    ASSERT_EQ(helper("\nS3cret\n").out, "Success.\n");
    const auto read = readPasswordFile(dir / "var/lib/obrix/console-password");
    ASSERT_EQ(read.status, PasswordFileRead::Status::Read) << read.error;
    std::string error;
    auto publicKey = publicKeyFromHelper(helperFile, &error);
    ASSERT_TRUE(publicKey) << error;
    EXPECT_EQ(*publicKey, read.sealed->publicKey);

    HelperConsolePassword password(helperFile);
    EXPECT_EQ(password.unlock("s3cret").status, PasswordUnlock::Status::WrongPassword);
    auto unlocked = password.unlock("S3cret");
    ASSERT_EQ(unlocked.status, PasswordUnlock::Status::Unlocked) << unlocked.error;
    ASSERT_TRUE(unlocked.signer);
    const auto plain = rebootDatagram();
    RemoteVerifierOptions options;
    options.consoleKey = *publicKey;
    RemoteRequestVerifier verifier(options);
    for (int i = 0; i < 2; ++i) {
        auto signedDatagram = unlocked.signer->sign(plain);
        ASSERT_TRUE(signedDatagram);
        EXPECT_TRUE(verifier.verify(*signedDatagram, std::chrono::system_clock::now()).accepted());
    }
    const std::vector<std::uint8_t> notARequest(303, 0x41);
    EXPECT_FALSE(unlocked.signer->sign(notARequest));
    EXPECT_TRUE(unlocked.signer->sign(plain)) << "still signing after a refusal";

    // With the password cleared there is nothing to sign with.
    ASSERT_EQ(helper("S3cret\n\n").out, "Success.\n");
    auto none = HelperConsolePassword(helperFile).unlock("S3cret");
    EXPECT_EQ(none.status, PasswordUnlock::Status::Failed);
    EXPECT_NE(none.error.find("no password is set"), std::string::npos) << none.error;
}

// Installed set-user-ID root, the helper reads the root-only password file
// for any user who knows the password, and that user learns nothing else:
// the file stays unreadable to them, and the change mode gives up the
// privileges before it touches anything.
TEST_F(HelperTest, APrivilegedHelperSignsForAnyUserButChangesNothingForThem) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to install the helper set-user-ID root";
    ASSERT_EQ(helper("\nS3cret\n").out, "Success.\n");
    const auto file = dir / "var/lib/obrix/console-password";
    ASSERT_EQ(::chown(helperFile.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(helperFile.c_str(), 04755), 0);
    ::chmod(dir.path().c_str(), 0755);
    const std::vector<std::string> asNobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};
    auto run = [&](std::vector<std::string> args, const std::string& input) {
        std::vector<std::string> argv = asNobody;
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, input, dir.path());
    };
    EXPECT_NE(run({"/bin/cat", file.string()}, "").exitCode, 0) << "the file is root's only";
    const std::string hex = [] {
        const auto d = rebootDatagram();
        static const char* digits = "0123456789abcdef";
        std::string h;
        for (auto b : d) {
            h += digits[b >> 4];
            h += digits[b & 15];
        }
        return h;
    }();
    auto r = run({helperFile.string(), "--sign"}, "S3cret\n" + hex + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.substr(0, 3), "ok\n");
    EXPECT_EQ(r.out.size(), 3u + 2 * remote_auth::kTrailerSize + 1) << r.out;
    r = run({helperFile.string(), "--sign"}, "wrong\n");
    EXPECT_EQ(r.out, "invalid\n");
    // The change mode runs as the user: the root-only file is not theirs to change.
    const std::string before = test::readFile(file);
    r = run({helperFile.string(), console.string(), ""}, "S3cret\nother\n");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(test::readFile(file), before);
}

// The helper takes the first marker it finds: a program must hold exactly
// one, in its password area.
TEST(ProgramFiles, HoldTheMarkerExactlyOnce) {
    const auto bytesOfMarker = stampMarker();
    const std::string marker(bytesOfMarker.begin(), bytesOfMarker.end());
    std::vector<const char*> programs{STAMP_PROBE_PATH, ZQHELPER_PATH};
#ifdef OBRIX_CONSOLE_PATH
    programs.push_back(OBRIX_CONSOLE_PATH);
#endif
#ifdef OBRIX_PATH
    programs.push_back(OBRIX_PATH);
#endif
    for (const char* path : programs) {
        auto bytes = test::readFile(path);
        std::size_t count = 0;
        for (auto at = bytes.find(marker); at != std::string::npos; at = bytes.find(marker, at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << path;
    }
}

} // namespace
} // namespace obrix
