#include "remote/ProgramLocations.h"

#include <gtest/gtest.h>

namespace obrix {
namespace {

TEST(ProgramLocations, ProgramsFindTheirInstallation) {
    EXPECT_EQ(consoleProgramFor("/usr/bin/obrix"), "/usr/bin/obrix-console");
    EXPECT_EQ(helperProgramFor("/usr/bin/obrix"), "/usr/libexec/obrix/zqhelper");
    EXPECT_EQ(helperProgramFor("/opt/x/bin/obrix-console"), "/opt/x/libexec/obrix/zqhelper");
    EXPECT_EQ(consoleProgramForHelper("/usr/libexec/obrix/zqhelper"), "/usr/bin/obrix-console");
    EXPECT_EQ(consoleProgramForHelper("/tmp/t/libexec/obrix/zqhelper"), "/tmp/t/bin/obrix-console");
}

TEST(ProgramLocations, NothingOutsideTheLayout) {
    EXPECT_EQ(helperProgramFor("/home/u/obrix"), "");
    EXPECT_EQ(helperProgramFor("bin/obrix"), "");
    EXPECT_EQ(helperProgramFor(""), "");
    EXPECT_EQ(consoleProgramForHelper("/usr/bin/zqhelper"), "");
    EXPECT_EQ(consoleProgramForHelper("/usr/lib/obrix/zqhelper"), "");
}

// The system's installation keeps the password in a file the package never
// ships; a build tree or a private installation beside its programs, and
// in the program file's area as well.
TEST(ProgramLocations, ThePasswordFileOfEachLayout) {
    EXPECT_EQ(consolePasswordFileFor("/usr/bin/obrix-console"), "/var/lib/obrix/console-password");
    EXPECT_FALSE(passwordAreaInProgramFile("/usr/bin/obrix-console"));
    EXPECT_EQ(consolePasswordFileFor("/work/build/dev/bin/obrix-console"),
              "/work/build/dev/var/lib/obrix/console-password");
    EXPECT_TRUE(passwordAreaInProgramFile("/work/build/dev/bin/obrix-console"));
    EXPECT_EQ(consolePasswordFileFor("/usr/local/bin/obrix-console"),
              "/usr/local/var/lib/obrix/console-password");
    EXPECT_TRUE(passwordAreaInProgramFile("/usr/local/bin/obrix-console"));
    EXPECT_EQ(consolePasswordFileFor("/home/u/obrix-console"), "");
}

} // namespace
} // namespace obrix
