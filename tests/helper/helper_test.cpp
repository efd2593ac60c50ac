#include "ProgramRun.h"

#include "remote/CommandLine.h"
#include "remote/PasswordArea.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace obrix {
namespace {

namespace fs = std::filesystem;
using test::runProgram;

// Each test works on its own copy of the probe program, as the helper does
// on the console's program file.
class HelperTest : public ::testing::Test {
protected:
    HelperTest() : console(dir / "obrix-console") { fs::copy_file(STAMP_PROBE_PATH, console); }

    test::ProgramResult helper(const std::string& input, const std::string& restart = "/bin/true",
                               const fs::path& program = {}) {
        return runProgram({ZQHELPER_PATH, (program.empty() ? console : program).string(), restart},
                          input, dir.path());
    }
    std::string probe(const std::string& mode, const std::string& input = "") {
        return runProgram({console.string(), mode}, input, dir.path()).out;
    }
    bool matches(const std::string& password) {
        return probe("check", password + "\n") == "match\n";
    }

    test::TempDir dir;
    fs::path console;
};

TEST_F(HelperTest, SetCheckRefuseAndClearThePassword) {
    ASSERT_EQ(probe("has"), "none\n");

    auto r = helper("\nS3cret pass 15c\n");
    EXPECT_EQ(r.out, "Success.\n") << r.err;
    EXPECT_EQ(probe("has"), "password\n");
    EXPECT_TRUE(matches("S3cret pass 15c"));
    EXPECT_FALSE(matches("s3cret pass 15c"));

    r = helper("wrong\nother\n");
    EXPECT_EQ(r.out, "Invalid Password.\n");
    EXPECT_TRUE(matches("S3cret pass 15c"));

    r = helper("S3cret pass 15c\n\n");
    EXPECT_EQ(r.out, "Success.\n");
    EXPECT_EQ(probe("has"), "none\n");
    // The cleared program file is byte for byte the one that was built.
    EXPECT_EQ(dir.read("obrix-console"), test::readFile(STAMP_PROBE_PATH));
}

TEST_F(HelperTest, PasswordLinesMayEndInCarriageReturns) {
    EXPECT_EQ(helper("\r\nabc\r\n").out, "Success.\n");
    EXPECT_TRUE(matches("abc"));
    EXPECT_EQ(helper("abc\r\n\r\n").out, "Success.\n");
    EXPECT_EQ(probe("has"), "none\n");
}

TEST_F(HelperTest, FileWithoutMarkerAndMissingFile) {
    dir.write("plain", std::string(5000, 'p'));
    EXPECT_EQ(helper("\npw\n", "/bin/true", dir / "plain").out,
              "Error: File does not contain password.\n");
    EXPECT_EQ(dir.read("plain"), std::string(5000, 'p'));
    EXPECT_EQ(helper("\npw\n", "/bin/true", dir / "missing").out, "Error reading file.\n");
}

TEST_F(HelperTest, NoPasswordsOnStandardInputChangesNothing) {
    auto r = helper("");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(probe("has"), "none\n");
}

TEST_F(HelperTest, RestartsTheCommandLineWithoutAShell) {
    std::vector<std::string> args{"/usr/bin/touch", "a;b c", "$(id)"};
    auto r = helper("\n\n", joinCommandLine(args));
    EXPECT_EQ(r.out, "Success.\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "a;b c"));
    EXPECT_TRUE(fs::exists(dir / "$(id)"));
    EXPECT_FALSE(fs::exists(dir / "a"));

    // Unquoted shell syntax is just more arguments to echo.
    r = helper("\n\n", "/bin/echo hi; touch injected");
    EXPECT_EQ(r.out, "Success.\nhi; touch injected\n");
    EXPECT_FALSE(fs::exists(dir / "injected"));
}

TEST_F(HelperTest, RestartsAfterAFailedChangeToo) {
    auto r = helper("\npw\n", "/bin/echo restarted", dir / "missing");
    EXPECT_EQ(r.out, "Error reading file.\nrestarted\n");
}

TEST_F(HelperTest, UnusableRestartCommandIsReported) {
    auto r = helper("\n\n", "'unterminated");
    EXPECT_EQ(r.out, "Success.\n");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err, "");
}

TEST_F(HelperTest, WaitsUntilTheConsoleHasExited) {
    test::RunningProgram running({console.string(), "hold"});
    ASSERT_GT(running.pid(), 0);
    test::RunningProgram changing({ZQHELPER_PATH, console.string(), "/bin/true"});
    changing.write("\nheld\n");
    changing.closeInput();
    // The helper cannot get at the file while the copy runs; once that
    // exits, the change goes through.
    running.closeInput();
    EXPECT_EQ(running.wait(), 0);
    EXPECT_EQ(changing.wait(), 0);
    EXPECT_TRUE(matches("held"));
}

// The helper takes the first marker it finds: a program must hold exactly
// one, in its password area.
TEST(ProgramFiles, HoldTheMarkerExactlyOnce) {
    const auto bytesOfMarker = stampMarker();
    const std::string marker(bytesOfMarker.begin(), bytesOfMarker.end());
    for (const char* path : {STAMP_PROBE_PATH, ZQHELPER_PATH}) {
        auto bytes = test::readFile(path);
        std::size_t count = 0;
        for (auto at = bytes.find(marker); at != std::string::npos; at = bytes.find(marker, at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << path;
    }
}

} // namespace
} // namespace obrix
