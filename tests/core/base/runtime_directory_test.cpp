/*
 * Checks which directory privateRuntimeDirectory returns: the one named by its first argument, a
 * per-user fallback under the base directory, or none. Each test builds its candidates in a
 * temporary directory with exact modes and passes in the base and user id, so the outcome does not
 * hang on the machine's own runtime directory.
 */
#include "base/RuntimeDirectory.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace obrix {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// The mode is set by a separate chmod because the umask would otherwise trim the bits given at
// creation.
fs::path makeDir(const fs::path& p, mode_t mode) {
    fs::create_directories(p);
    ::chmod(p.c_str(), mode);
    return p;
}

TEST(RuntimeDirectory, TakesTheUsersRuntimeDirectoryOnlyWhenItIsPrivate) {
    TempDir dir;
    const uid_t me = ::geteuid();
    const fs::path base = makeDir(dir / "tmp", 01777);
    const fs::path fallback = base / ("obrix-console-" + std::to_string(me));
    const fs::path good = makeDir(dir / "run-good", 0700);
    const fs::path open = makeDir(dir / "run-open", 0755);
    fs::create_directory_symlink(good, dir / "run-link");

    EXPECT_EQ(privateRuntimeDirectory(good.c_str(), base, me), good);
    struct {
        const char* what;
        std::string xdg;
    } notTaken[] = {
        {"unset", ""},
        {"others may enter", open.string()},
        {"a link", (dir / "run-link").string()},
        {"relative", "run-good"},
        {"missing", (dir / "absent").string()},
    };
    // The fallback stays in place between rows, so later rows also check that an existing private
    // one is accepted again.
    for (const auto& c : notTaken) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(privateRuntimeDirectory(c.xdg.c_str(), base, me), fallback);
    }
    // Asked for another user, neither this user's runtime directory nor its
    // own fallback (which this process made, so this user owns it) is taken.
    EXPECT_FALSE(privateRuntimeDirectory(good.c_str(), base, me + 1));
    // The fallback was made for the user alone.
    struct stat st {};
    // lstat does not follow links, so a link at this path would fail the directory check.
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, me);
}

TEST(RuntimeDirectory, RefusesAFallbackSomeoneElsePreparedOrOpened) {
    TempDir dir;
    const uid_t me = ::geteuid();
    const fs::path base = makeDir(dir / "tmp", 01777);
    const fs::path fallback = base / ("obrix-console-" + std::to_string(me));

    // Another user's directory, or a link to one, planted under the name.
    const fs::path theirs = makeDir(dir / "theirs", 0700);
    // The target has mode 0700 and belongs to the running user, so the link itself is the only
    // ground for refusal.
    fs::create_directory_symlink(theirs, fallback);
    EXPECT_FALSE(privateRuntimeDirectory(nullptr, base, me));
    // This removes only the link; left in place, the chmod in makeDir would act on its target.
    fs::remove(fallback);

    makeDir(fallback, 0755);
    EXPECT_FALSE(privateRuntimeDirectory(nullptr, base, me));
    EXPECT_EQ(fs::status(fallback).permissions(), fs::perms(0755)) << "left as it was";

    ::chmod(fallback.c_str(), 0700);
    EXPECT_EQ(privateRuntimeDirectory(nullptr, base, me), fallback);
    // Only root can give the directory away. Its mode is still 0700, so the refusal comes from the
    // owner alone.
    if (me == 0) {
        ASSERT_EQ(::chown(fallback.c_str(), 4321, 4321), 0);
        EXPECT_FALSE(privateRuntimeDirectory(nullptr, base, me));
    }
    EXPECT_FALSE(privateRuntimeDirectory(nullptr, "relative", me));
}

} // namespace
} // namespace obrix
