// Writes that cannot be done reach the script: the usual message on the
// standard error stream and exit code 1, with the file left as it was.

#include "CliRunner.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using obrix::test::run;
using obrix::test::RunResult;
using obrix::test::TempDir;
using Json = nlohmann::json;

namespace {

// Runs the real command-line program in a fresh temporary directory and checks what a failed save
// looks like from outside. Each test first lets the program create its files normally, then blocks
// writing and keeps a copy of the bytes. Commands that would change those files must then give
// exit code 1, the exact error text and unchanged bytes.
class CliWriteFailures : public ::testing::Test {
protected:
    RunResult obrix(std::vector<std::string> args) { return run(OBRIX_EXE, args, dir.path()); }
    // Mode 0444 still allows reading, so this works after readOnly. A file that cannot be opened
    // gives an empty string, not an error.
    std::string bytes(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // ASSERT_EQ needs a function returning void, and its failure leaves only this helper, not the
    // calling test.
    void readOnly(const std::filesystem::path& p) { ASSERT_EQ(::chmod(p.c_str(), 0444), 0); }

    TempDir dir;
};

TEST_F(CliWriteFailures, AliasChangesThatCannotBeSavedFail) {
    // The first add must succeed, since it creates the file that is then locked.
    ASSERT_EQ(obrix({"alias", "add", "Alpha"}).code, 0);
    readOnly(dir / "alias.zqd");
    const std::string before = bytes(dir / "alias.zqd");
    // The cases share one file: rename and remove still find Alpha only because the failures
    // before them changed nothing. The first element spells out its type so that the braced list
    // can be deduced.
    for (std::vector<std::string> args : {std::vector<std::string>{"alias", "add", "Beta"},
                                          {"alias", "rename", "Alpha", "Gamma"},
                                          {"alias", "remove", "Alpha"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        auto r = obrix(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "obrix: the alias file cannot be written\n");
        EXPECT_EQ(bytes(dir / "alias.zqd"), before);
    }
}

#if defined(OBRIX_MKIMAGE_EXE)

TEST_F(CliWriteFailures, QueueChangesThatCannotBeWrittenFail) {
    dir.write("img.json", R"({"description": "Lab",
        "created": [9,3,14,7,0,98,3,6,0],
        "geometry": {"cylinders": 1024, "heads": 255, "sectors": 63},
        "disk": {"type": "CONTNR", "sizeMB": 2000, "children": [
          {"type": "BOOTRC", "size": 63},
          {"type": "FAT16", "systemId": 6, "start": 63, "sizeMB": 1000,
           "clustersAt8": 30000, "tableSlot": 0, "bootable": true},
          {"type": "FREE", "sizeMB": 999}]}})");
    ASSERT_EQ(run(OBRIX_MKIMAGE_EXE, {"img.json", "base.img"}, dir.path()).code, 0);
    // Two jobs are needed so that "down" has a place to move job 1 to.
    for (const char* name : {"A", "B"})
        ASSERT_EQ(obrix({"set", "new", name, "--image", "base.img", "--computers", "1"}).code, 0)
            << name;
    auto r = obrix({"queue", "add", "A.zqs", "B.zqs"});
    ASSERT_EQ(r.code, 0) << r.err;
    Json q = Json::parse(obrix({"queue", "list", "--json"}).out);
    ASSERT_EQ(q.size(), 2u);
    const std::string file = q[0]["szFile"];
    // substr(9) drops as many characters as "jobqueue" plus one separator, leaving the name inside
    // that directory; a shorter string would throw.
    const auto job = dir / "jobqueue" / file.substr(9);
    const auto index = dir / "jobqueue" / "jobqueue.zqd";
    readOnly(job);
    readOnly(index);
    const std::string jobBefore = bytes(job);
    const std::string indexBefore = bytes(index);

    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"queue", "hold", "1"}, "Unable to hold job '" + file + "'\n"},
        {{"queue", "release", "1"}, "Unable to release job '" + file + "'\n"},
        {{"queue", "clear-status", "1"}, "Unable to clear the status of job '" + file + "'\n"},
        {{"queue", "rename", "1", "New name"}, "Unable to rename job '" + file + "'\n"},
        {{"queue", "down", "1"}, "obrix: the queue index cannot be written\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        r = obrix(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(bytes(job), jobBefore);
        EXPECT_EQ(bytes(index), indexBefore);
    }

    // A job file that leads out of the data directory is not written through.
    TempDir outside;
    // The victim stays writable and holds valid job bytes, so neither its mode nor its content
    // explains a refusal.
    outside.write("victim", jobBefore);
    // Removing a read-only file needs write permission on its directory, not on the file.
    std::filesystem::remove(job);
    std::filesystem::create_symlink(outside / "victim", job);
    r = obrix({"queue", "rename", "1", "New name"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Unable to rename job '" + file + "'\n");
    EXPECT_EQ(bytes(outside / "victim"), jobBefore);
    r = obrix({"queue", "hold", "1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Unable to hold job '" + file + "'\n");
    EXPECT_EQ(bytes(outside / "victim"), jobBefore);
    // is_symlink does not follow the link, so this also catches a save that replaces the link with
    // a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(job));
}

#endif

} // namespace
