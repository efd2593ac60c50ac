// The writers of the set file and the alias file killed at random points:
// each file always reads back as its old or its new content, and what a
// killed writer left behind is gone after the next write.
//
// OBRIX_CRASH_ITERATIONS sets the number of kills (300 by default, 50 under
// the sanitizers, so that the test stays within seconds).

#include "aliases/AliasList.h"
#include "base/WholeFile.h"
#include "model/Set.h"

#include "support/SampleSets.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace obrix {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

int iterations() {
    if (const char* v = std::getenv("OBRIX_CRASH_ITERATIONS"))
        if (int n = std::atoi(v); n > 0)
            return n;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's shadow memory makes every fork slow; fewer kills keep
    // the sanitizer runs within seconds.
    return 50;
#else
    return 300;
#endif
}

std::string contentOf(const fs::path& p) {
    auto bytes = readWholeFile(p, 64u << 20);
    return bytes ? *bytes : std::string("<unreadable>");
}

std::size_t temporariesIn(const fs::path& dir) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (temporaryOwner(e.path().filename().string()))
            ++n;
    return n;
}

struct CrashFigures {
    int oldSeen = 0;
    int newSeen = 0;
    int temporariesLeft = 0;
};

// Kills a child that writes the other state over and over after a random
// delay, then checks the file, then writes from this process and checks
// that no temporary is left.
CrashFigures killWriters(const fs::path& file, const std::string& oldBytes,
                         const std::string& newBytes,
                         const std::function<bool(bool writeNew)>& write) {
    CrashFigures figures;
    // Each write after a kill comes a scan interval later, so that it scans
    // the directory for what the killed writer left.
    auto now = std::chrono::steady_clock::time_point{};
    ScopedTemporaryScanClock clock([&] { return now; });
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay(0, 4000); // microseconds
    const int n = iterations();
    for (int i = 0; i < n; ++i) {
        const bool writeNew = contentOf(file) == oldBytes;
        const pid_t child = ::fork();
        if (child == 0) {
            for (;;)
                write(writeNew);
        }
        if (child < 0) {
            ADD_FAILURE() << "fork failed";
            return figures;
        }
        ::usleep(useconds_t(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        const std::string state = contentOf(file);
        if (state == oldBytes)
            ++figures.oldSeen;
        else if (state == newBytes)
            ++figures.newSeen;
        else {
            ADD_FAILURE() << "kill " << i << ": the file is neither the old nor the new state ("
                          << state.size() << " bytes)";
            return figures;
        }
        figures.temporariesLeft += int(temporariesIn(file.parent_path()));
        // The next write removes what the killed writer left.
        now += kTemporaryScanInterval;
        if (!write(state == oldBytes)) {
            ADD_FAILURE() << "the write after kill " << i << " failed";
            return figures;
        }
        EXPECT_EQ(temporariesIn(file.parent_path()), 0u) << "after kill " << i;
    }
    return figures;
}

TEST(WholeFileCrash, SetFileIsOldOrNewAfterEveryKill) {
    TempDir dir;
    const fs::path file = dir / "lab.zqs";
    auto small = test::makeSampleSet(3);
    auto large = test::makeSampleSet(1000);
    ASSERT_TRUE(large->save(dir / "new.zqs"));
    ASSERT_TRUE(small->save(file));
    const std::string oldBytes = contentOf(file);
    const std::string newBytes = contentOf(dir / "new.zqs");
    fs::remove(dir / "new.zqs");
    ASSERT_NE(oldBytes, newBytes);

    const CrashFigures f = killWriters(file, oldBytes, newBytes, [&](bool writeNew) {
        return (writeNew ? *large : *small).save(file);
    });
    // Kills land both before and after the rename.
    RecordProperty("old", f.oldSeen);
    RecordProperty("new", f.newSeen);
    RecordProperty("temporaries_left_by_kills", f.temporariesLeft);
    EXPECT_GT(f.oldSeen + f.newSeen, 0);
}

TEST(WholeFileCrash, AliasFileIsOldOrNewAfterEveryKill) {
    TempDir dir;
    const fs::path file = dir / "alias.zqd";
    std::string many;
    for (int i = 0; i < 20000; ++i)
        many += "Desk " + std::to_string(i) + "\r\n";
    ASSERT_TRUE(writeFileAtomically(file, many));
    CAliasList oldList(file), newList(file);
    ASSERT_TRUE(newList.load());
    ASSERT_TRUE(newList.save());
    const std::string newBytes = contentOf(file);
    ASSERT_TRUE(oldList.add("Front left"));
    ASSERT_TRUE(oldList.save());
    const std::string oldBytes = contentOf(file);

    const CrashFigures f = killWriters(file, oldBytes, newBytes, [&](bool writeNew) {
        return (writeNew ? newList : oldList).save();
    });
    RecordProperty("temporaries_left_by_kills", f.temporariesLeft);
    EXPECT_GT(f.oldSeen + f.newSeen, 0);
}

} // namespace
} // namespace obrix
