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

} // namespace
} // namespace obrix
