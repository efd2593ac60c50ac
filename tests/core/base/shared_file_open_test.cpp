// The shared-file layer as another program, the file system and an attacker
// see it: which open failures are waited out, what is never opened, and how
// a whole-file replacement treats the file it replaces.

#include "base/RetryingOpen.h"
#include "base/WholeFile.h"

#include "support/FakeRetryTiming.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace obrix {
namespace {

using test::FakeRetryTiming;
using test::TempDir;
namespace fs = std::filesystem;

struct ErrorCase {
    int err;
    const char* mode;
    bool retried;
};

std::string describe(const ErrorCase& c) {
    return std::string(strerrorname_np(c.err)) + " " + c.mode;
}

// Every open fails with the case's error; the table says whether the retrying
// open waits it out (120 sleeps of 500 ms) or gives up before any sleep.
TEST(SharedFileOpen, WaitsOnlyForFailuresThatMayClear) {
    const ErrorCase cases[] = {
        // Nothing that waiting cannot change.
        {EACCES, "rb", false},
        {EACCES, "wb", false},
        {EPERM, "wb", false},
        {EROFS, "wb", false},
        {EROFS, "r+b", false},
        {ELOOP, "rb", false},
        {ELOOP, "wb", false},
        {ENAMETOOLONG, "wb", false},
        {ENOTDIR, "rb", false},
        {EISDIR, "wb", false},
        {ENXIO, "wb", false},
        {ENOSPC, "wb", false},
        {EDQUOT, "wb", false},
        {EEXIST, "wbx", false},
        {ENOENT, "rb", false},
        {ENOENT, "r+b", false},
        // The other program holds or replaces the file; the system is short
        // of something for a moment.
        {EINTR, "rb", true},
        {EAGAIN, "rb", true},
        {EBUSY, "wb", true},
        {ETXTBSY, "wb", true},
        {EMFILE, "rb", true},
        {ENFILE, "wb", true},
        {ESTALE, "rb", true},
        {ENOMEM, "rb", true},
        // A file briefly absent from a directory that exists, written.
        {ENOENT, "wb", true},
    };
    TempDir dir;
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(describe(c));
        FakeRetryTiming timing;
        int calls = 0;
        ScopedOpenCall failing([&](const char*, int, mode_t) {
            ++calls;
            errno = c.err;
            return -1;
        });
        errno = 0;
        EXPECT_EQ(retryingOpen(dir / "shared.zqj", c.mode, timing), nullptr);
        // The caller's message comes from errno, as from a plain open.
        EXPECT_EQ(errno, c.err == EINTR ? EINTR : c.err);
        if (c.retried) {
            EXPECT_EQ(timing.sleeps.size(), 120u);
        } else {
            EXPECT_TRUE(timing.sleeps.empty()) << "slept " << timing.slept().count() << " ms";
            EXPECT_EQ(calls, 1);
        }
    }
}

// The same rules against the real file system (the test runs as root, so no
// permission case here; the injected table covers those).
TEST(SharedFileOpen, RealFailuresThatCannotClearFailAtOnce) {
    TempDir dir;
    dir.write("plain", "x");
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    fs::create_symlink("gone/x.zqs", dir / "dangling.zqs");
    struct Case {
        fs::path path;
        const char* mode;
        int err;
    } cases[] = {
        {dir / "no" / "such" / "dir.zqs", "wb", ENOENT},
        {dir / "dangling.zqs", "wb", ENOENT},
        {dir / "absent.zqs", "rb", ENOENT},
        {dir / "loop-a", "rb", ELOOP},
        {dir / "loop-a", "wb", ELOOP},
        {dir / "plain" / "below", "wb", ENOTDIR},
        {dir / std::string(300, 'n'), "wb", ENAMETOOLONG},
        {dir.path(), "rb", EISDIR},
        {dir.path(), "r+b", EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string() + " " + c.mode);
        FakeRetryTiming timing;
        errno = 0;
        EXPECT_EQ(retryingOpen(c.path, c.mode, timing), nullptr);
        EXPECT_EQ(errno, c.err);
        EXPECT_TRUE(timing.sleeps.empty());
    }
}

// A FIFO, a device or a socket where a shared file belongs is refused, and
// the open never waits for a writer or reader at the other end.
TEST(SharedFileOpen, NeverBlocksOnWhatIsNotARegularFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.zqd").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = (dir / "sock.zqs").string();
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sockPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    // A child does the opens, so that a regression hangs the child, which the
    // test then kills, rather than the test program.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FakeRetryTiming timing;
        int bad = 0;
        for (const char* mode : {"rb", "r+b", "wb"}) {
            for (const fs::path& p : {dir / "fifo.zqd", fs::path("/dev/zero"),
                                      fs::path("/dev/null"), fs::path(sockPath)}) {
                if (openRegularStream(p, mode) != nullptr)
                    ++bad;
                errno = 0;
                if (retryingOpen(p, mode, timing) != nullptr)
                    ++bad;
                // A FIFO without a reader, opened for writing, is ENXIO.
                else if (!isNotRegularFileError(errno) && errno != ENXIO && errno != EISDIR)
                    ++bad;
            }
        }
        if (!readWholeFile(dir / "fifo.zqd", 100).has_value() && timing.sleeps.empty() &&
            !readWholeFile("/dev/zero", 100).has_value())
            ::_exit(bad);
        ::_exit(100);
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 500 && done == 0; ++i) {
        done = ::waitpid(child, &status, WNOHANG);
        if (done == 0)
            ::usleep(10000);
    }
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "an open blocked on a FIFO or device";
    }
    ::close(sock);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::string error;
    EXPECT_FALSE(readWholeFile(dir / "fifo.zqd", 100, &error));
    EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;
    // A socket cannot be opened at all.
    EXPECT_FALSE(readWholeFile(dir / "sock.zqs", 100, &error));
    EXPECT_FALSE(error.empty());
}

TEST(SharedFileOpen, ARegularFileIsReadAndWrittenBlocking) {
    TempDir dir;
    dir.write("a.zqd", "content");
    FilePtr f = retryingOpen(dir / "a.zqd", "r+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(::fcntl(fileno(f.get()), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fileno(f.get()), F_GETFD) & FD_CLOEXEC, 0);
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, 7, f.get()), 7u);
    EXPECT_STREQ(buf, "content");
    EXPECT_EQ(retryingOpen(dir / "a.zqd", "zz"), nullptr);
}

// --- whole-file replacement ---

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

TEST(WholeFileReplacement, KeepsTheModeOfTheFileItReplaces) {
    TempDir dir;
    for (mode_t mode : {0600, 0640, 0644, 0664, 0755, 0200}) {
        SCOPED_TRACE(mode);
        dir.write("set.zqs", "old");
        ASSERT_EQ(::chmod((dir / "set.zqs").c_str(), mode), 0);
        ASSERT_TRUE(writeFileAtomically(dir / "set.zqs", "new"));
        EXPECT_EQ(modeOf(dir / "set.zqs"), mode);
    }
    // A new file gets what a plain create gives under the umask.
    const mode_t mask = ::umask(027);
    ASSERT_TRUE(writeFileAtomically(dir / "fresh.zqs", "x"));
    ::umask(mask);
    EXPECT_EQ(modeOf(dir / "fresh.zqs"), 0640);
}

TEST(WholeFileReplacement, KeepsTheOwnerWherePermitted) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only a privileged process may give a file to another owner";
    TempDir dir;
    dir.write("status.zst", "old");
    ASSERT_EQ(::chown((dir / "status.zst").c_str(), 4321, 4322), 0);
    ASSERT_TRUE(writeFileAtomically(dir / "status.zst", "new"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "status.zst").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(dir.read("status.zst"), "new");
}

TEST(WholeFileReplacement, RefusesAFileTheUserMadeReadOnly) {
    TempDir dir;
    for (mode_t mode : {0444, 0400, 0555, 0000}) {
        SCOPED_TRACE(mode);
        dir.write("set.zqs", "keep me");
        ASSERT_EQ(::chmod((dir / "set.zqs").c_str(), mode), 0);
        std::string error;
        errno = 0;
        EXPECT_FALSE(writeFileAtomically(dir / "set.zqs", "new", &error));
        EXPECT_EQ(errno, EACCES);
        EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
        EXPECT_EQ(modeOf(dir / "set.zqs"), mode);
        EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"set.zqs"});
        // Read back with read permission: only root reads a mode-0000 file.
        ::chmod((dir / "set.zqs").c_str(), 0600);
        EXPECT_EQ(dir.read("set.zqs"), "keep me");
    }
}

TEST(WholeFileReplacement, ReplacesTheTargetOfASymbolicLink) {
    TempDir dir;
    fs::create_directory(dir / "sets");
    fs::create_directory(dir / "store");
    dir.write("store/real.zqs", "old");
    ::chmod((dir / "store" / "real.zqs").c_str(), 0640);
    fs::create_symlink("../store/real.zqs", dir / "sets" / "link.zqs");
    fs::create_symlink(dir / "sets" / "link.zqs", dir / "chain.zqs");

    ASSERT_TRUE(writeFileAtomically(dir / "chain.zqs", "new"));
    EXPECT_TRUE(fs::is_symlink(dir / "chain.zqs"));
    EXPECT_TRUE(fs::is_symlink(dir / "sets" / "link.zqs"));
    EXPECT_EQ(dir.read("store/real.zqs"), "new");
    EXPECT_EQ(modeOf(dir / "store" / "real.zqs"), 0640);
    // The temporary was made beside the target, and is gone.
    EXPECT_EQ(namesIn(dir / "store"), std::set<std::string>{"real.zqs"});
    EXPECT_EQ(namesIn(dir / "sets"), std::set<std::string>{"link.zqs"});

    // A dangling link: the file it names is created.
    fs::create_symlink("made.zqs", dir / "dangling.zqs");
    ASSERT_TRUE(writeFileAtomically(dir / "dangling.zqs", "made"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.zqs"));
    EXPECT_EQ(dir.read("made.zqs"), "made");

    // A loop fails at once.
    fs::create_symlink("loop2", dir / "loop1");
    fs::create_symlink("loop1", dir / "loop2");
    FakeRetryTiming timing;
    ScopedRetryTiming scoped(timing);
    errno = 0;
    EXPECT_FALSE(writeFileAtomically(dir / "loop1", "x"));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(timing.sleeps.empty());
    EXPECT_TRUE(fs::is_symlink(dir / "loop1"));
}

TEST(WholeFileReplacement, SharedFilesAreNotWrittenThroughALinkOutOfTheirDirectory) {
    TempDir dir;
    fs::create_directory(dir / "jobqueue");
    dir.write("victim", "outside");
    dir.write("jobqueue/real.zqj", "old");
    fs::create_symlink("../victim", dir / "jobqueue" / "out.zqj");
    fs::create_symlink(dir / "victim", dir / "jobqueue" / "absolute.zqj");
    fs::create_symlink("real.zqj", dir / "jobqueue" / "beside.zqj");
    fs::create_symlink("../jobqueue/real.zqj", dir / "jobqueue" / "round.zqj");

    for (const char* name : {"out.zqj", "absolute.zqj"}) {
        SCOPED_TRACE(name);
        std::string error;
        errno = 0;
        EXPECT_FALSE(writeSharedFileAtomically(dir / "jobqueue" / name, "attack", &error));
        EXPECT_EQ(errno, EPERM);
        EXPECT_NE(error.find("leads out of its directory"), std::string::npos) << error;
        EXPECT_EQ(dir.read("victim"), "outside");
        EXPECT_TRUE(fs::is_symlink(dir / "jobqueue" / name));
    }
    // A link that stays in the directory is followed, and stays a link.
    ASSERT_TRUE(writeSharedFileAtomically(dir / "jobqueue" / "beside.zqj", "new"));
    EXPECT_EQ(dir.read("jobqueue/real.zqj"), "new");
    ASSERT_TRUE(writeSharedFileAtomically(dir / "jobqueue" / "round.zqj", "newer"));
    EXPECT_EQ(dir.read("jobqueue/real.zqj"), "newer");
    EXPECT_TRUE(fs::is_symlink(dir / "jobqueue" / "beside.zqj"));
    // The user's own files (a set file) may lead anywhere.
    ASSERT_TRUE(writeFileAtomically(dir / "jobqueue" / "out.zqj", "the user's"));
    EXPECT_EQ(dir.read("victim"), "the user's");
}

TEST(WholeFileReplacement, RefusesToReplaceWhatIsNotARegularFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "index.zqd").c_str(), 0600), 0);
    std::string error;
    EXPECT_FALSE(writeFileAtomically(dir / "index.zqd", "x", &error));
    EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_fifo(dir / "index.zqd"));
}

TEST(WholeFileReplacement, TemporariesCarryTheProcessAndAreCreatedExclusively) {
    TempDir dir;
    std::vector<std::string> seen;
    ScopedOpenCall watch([&](const char* path, int flags, mode_t mode) {
        seen.push_back(fs::path(path).filename().string());
        EXPECT_TRUE(flags & O_EXCL);
        EXPECT_TRUE(flags & O_CREAT);
        EXPECT_TRUE(flags & O_NOFOLLOW);
        EXPECT_EQ(mode, 0600u);
        // The first name is taken already: the next candidate is tried.
        if (seen.size() == 1) {
            errno = EEXIST;
            return -1;
        }
        return ::open(path, flags, mode);
    });
    ASSERT_TRUE(writeFileAtomically(dir / "job.zqj", "data"));
    ASSERT_EQ(seen.size(), 2u);
    const std::string prefix = ".job.zqj.obrix-tmp." + std::to_string(::getpid()) + ".";
    for (const auto& name : seen) {
        EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
        EXPECT_EQ(temporaryOwner(name), long(::getpid()));
    }
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"job.zqj"});
}

TEST(WholeFileReplacement, RecognisesTemporaryNames) {
    const struct {
        const char* name;
        long pid; // 0: not a temporary
    } cases[] = {
        {".set.zqs.obrix-tmp.1234.0badf00d", 1234},
        {".a.b.obrix-tmp.7.1", 7},
        {"set.zqs.4321-89abcdef-17.tmp", 4321}, // the earlier form
        {"set.zqs", 0},
        {".set.zqs.obrix-tmp.12x.00", 0},
        {".set.zqs.obrix-tmp.0.00", 0},
        {".set.zqs.obrix-tmp.12.", 0},
        {"set.obrix-tmp.12.ab", 0}, // ours start with a dot
        {"report.tmp", 0},
        {"a.12-1234567-3.tmp", 0}, // the salt has eight digits
        {"a.12-12345678-x.tmp", 0},
        {"12-12345678-3.tmp", 0},
        {".-12345678-3.tmp", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto owner = temporaryOwner(c.name);
        if (c.pid == 0)
            EXPECT_FALSE(owner.has_value());
        else
            EXPECT_EQ(owner, c.pid);
    }
}

pid_t goneProcess() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(WholeFileReplacement, RemovesTheTemporariesOfProcessesThatHaveGone) {
    TempDir dir;
    const std::string gone = std::to_string(goneProcess());
    const std::string alive = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());
    dir.write(".set.zqs.obrix-tmp." + gone + ".12345678", "stale");
    dir.write(".other.zqs.obrix-tmp." + gone + ".9", "stale");
    dir.write("set.zqs." + gone + "-0badf00d-3.tmp", "stale, earlier form");
    dir.write(".set.zqs.obrix-tmp." + alive + ".12345678", "being written");
    dir.write(".set.zqs.obrix-tmp." + self + ".12345678", "this process's");
    dir.write("notes.tmp", "the user's");
    fs::create_directory(dir / (".dir.obrix-tmp." + gone + ".1"));
    fs::create_directory(dir / "sub");
    dir.write("sub/.x.obrix-tmp." + gone + ".1", "another directory");

    ASSERT_TRUE(writeFileAtomically(dir / "set.zqs", "new"));
    const std::set<std::string> expected{
        "set.zqs",
        ".set.zqs.obrix-tmp." + alive + ".12345678",
        ".set.zqs.obrix-tmp." + self + ".12345678",
        "notes.tmp",
        ".dir.obrix-tmp." + gone + ".1",
        "sub",
    };
    EXPECT_EQ(namesIn(dir.path()), expected);
    EXPECT_EQ(namesIn(dir / "sub").size(), 1u);
}

TEST(WholeFileReplacement, ScansADirectoryForStaleTemporariesAtMostOnceAMinute) {
    using namespace std::chrono_literals;
    TempDir dir;
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    ScopedTemporaryScanClock clock([&] { return now; });
    const std::string gone = std::to_string(goneProcess());
    auto leaveStale = [&](int n) {
        const std::string name = ".set.zqs.obrix-tmp." + gone + "." + std::to_string(n);
        dir.write(name, "stale");
        return dir / name;
    };
    struct Step {
        std::chrono::seconds later; // since the previous write
        bool scanned;
    };
    // The first write scans; later ones only once a minute has passed since
    // the last scan.
    const Step steps[] = {{0s, true}, {1s, false},  {58s, false},
                          {1s, true}, {59s, false}, {2s, true}};
    int n = 0;
    for (const Step& step : steps) {
        now += step.later;
        const auto stale = leaveStale(++n);
        ASSERT_TRUE(writeFileAtomically(dir / "set.zqs", "new " + std::to_string(n)));
        EXPECT_EQ(!fs::exists(stale), step.scanned) << "write " << n;
        fs::remove(stale);
    }
    // Each directory keeps its own minute.
    TempDir other;
    const std::string name = ".x.obrix-tmp." + gone + ".1";
    other.write(name, "stale");
    ASSERT_TRUE(writeFileAtomically(other / "x", "new"));
    EXPECT_FALSE(fs::exists(other / name));
}

} // namespace
} // namespace obrix
