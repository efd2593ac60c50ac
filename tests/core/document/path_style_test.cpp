/*
 * Checks the path rules for Windows and POSIX, chosen by the PathStyle passed to each call. Paths
 * are first made absolute against a given directory, then either rewritten relative to it or
 * compared. The directory is an argument, so no case depends on the real working directory. Only
 * the last test needs files on disk; the Windows cases work on text alone.
 */
#include "document/PathStyle.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace obrix {
namespace {

// Whole components are compared without letter case, so SETSX does not match SETS, and the target
// keeps its own spelling. The last component of the target counts as a file name and is not
// matched: C:\DATA seen from C:\DATA\SETS gives ..\..\DATA. Only a target equal to the directory
// gives a single dot. Another drive leaves the path absolute.
TEST(MakeRelativePath, WindowsExamples) {
    const PathStyle win = PathStyle::windows();
    struct Case {
        const char* cwd;
        const char* path;
        const char* want;
    } cases[] = {
        {"C:\\DATA\\SETS", "C:\\DATA\\IMAGES\\A.IMG", "..\\IMAGES\\A.IMG"},
        {"C:\\DATA\\SETS", "C:\\DATA\\SETS\\IMG\\A.IMG", ".\\IMG\\A.IMG"},
        {"C:\\DATA\\SETS", "C:\\IMG\\A.IMG", "..\\..\\IMG\\A.IMG"},
        {"C:\\DATA\\SETS", "D:\\IMG\\A.IMG", "D:\\IMG\\A.IMG"},
        {"C:\\DATA\\SETS", "c:\\data\\sets\\a.img", ".\\a.img"},
        {"C:\\DATA\\SETS", "C:\\DATA\\SETS", "."},
        {"C:\\DATA\\SETS", "c:\\Data\\Sets\\", "."},
        {"C:\\DATA\\SETS", "C:\\DATA\\SETSX\\A.IMG", "..\\SETSX\\A.IMG"},
        {"C:\\DATA\\SETS", "C:\\DATA", "..\\..\\DATA"},
        {"C:\\DATA\\SETS", "IMG\\A.IMG", ".\\IMG\\A.IMG"},
        {"C:\\DATA\\SETS", "..\\IMAGES\\.\\A.IMG", "..\\IMAGES\\A.IMG"},
        {"C:\\DATA\\SETS", "C:/DATA/IMAGES/A.IMG", "..\\IMAGES\\A.IMG"},
        {"C:\\DATA\\SETS", "\\IMG\\A.IMG", "..\\..\\IMG\\A.IMG"},
        {"C:\\", "C:\\IMG\\A.IMG", ".\\IMG\\A.IMG"},
        {"C:\\A\\B\\C", "C:\\X\\Y.IMG", "..\\..\\..\\X\\Y.IMG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cwd) + " | " + c.path);
        // The table lists the directory first, but the function takes the path first.
        EXPECT_EQ(MakeRelativePath(win, c.path, c.cwd), c.want);
    }
    // The result of another drive keeps its drive letter: the caller warns.
    EXPECT_TRUE(hasDrivePrefix(MakeRelativePath(win, "D:\\IMG\\A.IMG", "C:\\DATA\\SETS")));
    EXPECT_FALSE(hasDrivePrefix(MakeRelativePath(win, "C:\\IMG\\A.IMG", "C:\\DATA\\SETS")));
}

// From /srv/data/sets to /opt/a.img nothing is shared below the root, so three steps up are
// needed. Doubled separators and single dots disappear from the result.
TEST(MakeRelativePath, Posix) {
    const PathStyle posix = PathStyle::posix();
    struct Case {
        const char* cwd;
        const char* path;
        const char* want;
    } cases[] = {
        {"/srv/data/sets", "/srv/data/images/a.img", "../images/a.img"},
        {"/srv/data/sets", "/srv/data/sets/img/a.img", "./img/a.img"},
        {"/srv/data/sets", "/opt/a.img", "../../../opt/a.img"},
        {"/srv/data/sets", "/srv/data/sets", "."},
        // Letter case matters here: SETS is another directory.
        {"/srv/data/sets", "/srv/data/SETS/a.img", "../SETS/a.img"},
        {"/srv/data/sets", "img//./a.img", "./img/a.img"},
        {"/", "/a.img", "./a.img"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cwd) + " | " + c.path);
        EXPECT_EQ(MakeRelativePath(posix, c.path, c.cwd), c.want);
    }
}

// In C:\A the first .. removes A, and the other two have nothing left to remove and are dropped.
TEST(AbsolutePathIn, NeverAboveTheRoot) {
    EXPECT_EQ(absolutePathIn(PathStyle::windows(), "..\\..\\..\\X", "C:\\A"), "C:\\X");
    EXPECT_EQ(absolutePathIn(PathStyle::posix(), "../../../x", "/a"), "/x");
    // A path that starts with a server and share is already absolute, so the directory C:\A plays
    // no part.
    EXPECT_EQ(absolutePathIn(PathStyle::windows(), "\\\\srv\\share\\a\\..\\b", "C:\\A"),
              "\\\\srv\\share\\b");
}

TEST(NamesSameFile, WindowsComparesAbsoluteFormsWithoutCase) {
    const PathStyle win = PathStyle::windows();
    EXPECT_TRUE(namesSameFile(win, "C:\\Data\\A.ZQS", "c:\\data\\sub\\..\\a.zqs", "C:\\X"));
    EXPECT_TRUE(namesSameFile(win, "a.zqs", "C:\\DATA\\A.ZQS", "C:\\Data"));
    EXPECT_FALSE(namesSameFile(win, "a.zqs", "b.zqs", "C:\\Data"));
    // Two empty names are not the same file, although both would resolve to the same directory.
    EXPECT_FALSE(namesSameFile(win, "", "", "C:\\Data"));
}

TEST(NamesSameFile, PosixMeansTheSameFileOnDisk) {
    test::TempDir dir;
    dir.write("a.zqs", "x");
    // Needs a file system that tells letter case apart. Otherwise this write would replace a.zqs,
    // and the check that the two names differ would fail.
    dir.write("A.zqs", "y");
    const std::string cwd = dir.path().string();
    const PathStyle posix = PathStyle::posix();
    EXPECT_TRUE(namesSameFile(posix, "a.zqs", (dir / "a.zqs").string(), cwd));
    // The directory sub is not created here, so a lookup on disk would fail; the match depends on
    // folding the .. in the text.
    EXPECT_TRUE(namesSameFile(posix, "./sub/../a.zqs", "a.zqs", cwd));
    EXPECT_FALSE(namesSameFile(posix, "a.zqs", "A.zqs", cwd));
    std::filesystem::create_symlink(dir / "a.zqs", dir / "link.zqs");
    // The two texts differ, so only following the link on disk can make them equal.
    EXPECT_TRUE(namesSameFile(posix, "link.zqs", "a.zqs", cwd));
    // Where a file does not exist, the absolute forms decide.
    EXPECT_TRUE(namesSameFile(posix, "gone.zqs", (dir / "gone.zqs").string(), cwd));
    EXPECT_FALSE(namesSameFile(posix, "gone.zqs", "Gone.zqs", cwd));
}

} // namespace
} // namespace obrix
