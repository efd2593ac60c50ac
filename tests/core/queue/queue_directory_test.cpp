// The queue directory lock and the writes made under it: each from a fresh
// read, each changing only what it must, in an order that survives a crash.
#include "core/queue/QueueTestData.h"
#include "queue/AddToQueue.h"
#include "queue/JobViewCommands.h"
#include "queue/QueueDirectoryLock.h"
#include "queue/QueueDirectoryWrites.h"
#include "queue/QueuePaths.h"
#include "support/FakeRetryTiming.h"
#include "support/ScriptedPrompt.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace obrix;
using namespace obrix::test;

namespace {

// For calls whose messages these tests do not look at.
ScriptedPrompt& quietPrompt() {
    static ScriptedPrompt prompt;
    return prompt;
}

std::filesystem::path lockFile(const TempDir& dir) {
    return dir / "jobqueue" / "jobqueue.lock";
}

// A child process that holds the lock file's flock until it is killed.
pid_t holdLockInChild(const std::filesystem::path& file) {
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0666);
        const bool ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        const char c = ok ? 1 : 0;
        (void)!::write(ready[1], &c, 1);
        for (;;)
            ::pause();
    }
    char c = 0;
    ::close(ready[1]);
    const bool ok = ::read(ready[0], &c, 1) == 1 && c == 1;
    ::close(ready[0]);
    return ok ? pid : -1;
}

void endChild(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(QueueDirectoryLock, IsTakenAgainByItsThreadAndWaitedForByOthers) {
    TempDir dir;
    CJobQueue queue(dir.path());
    QueueDirectoryLock outer(dir.path());
    ASSERT_TRUE(outer.held()) << outer.error();
    EXPECT_TRUE(std::filesystem::is_regular_file(lockFile(dir)));
    {
        QueueDirectoryLock inner(dir.path());
        EXPECT_TRUE(inner.held());
    }
    // Another thread of the process waits (here: gives up on a clock that
    // moves only when slept on) while this one holds it.
    std::atomic<bool> otherHeld{true};
    std::thread([&] {
        FakeRetryTiming timing;
        QueueDirectoryLock other(dir.path(), timing);
        otherHeld = other.held();
        EXPECT_GE(timing.slept(), kQueueLockLimit);
    }).join();
    EXPECT_FALSE(otherHeld);
}

TEST(QueueDirectoryLock, AnotherProcessHoldingItMakesTheWaitEndInTime) {
    TempDir dir;
    CJobQueue queue(dir.path());
    const pid_t holder = holdLockInChild(lockFile(dir));
    ASSERT_GT(holder, 0);
    {
        FakeRetryTiming timing;
        ScopedRetryTiming scoped(timing);
        QueueDirectoryLock lock(dir.path());
        EXPECT_FALSE(lock.held());
        EXPECT_NE(lock.error().find("busy"), std::string::npos) << lock.error();
        EXPECT_GE(timing.slept(), kQueueLockLimit);
        // A write that needs the lock fails and changes nothing.
        auto set = plainSet(1);
        EXPECT_EQ(addJobForSet(*set, queue), nullptr);
        EXPECT_TRUE(queue.empty());
        EXPECT_FALSE(std::filesystem::exists(dir / "jobqueue" / "jobqueue.zqd"));
    }
    endChild(holder);
    QueueDirectoryLock lock(dir.path());
    EXPECT_TRUE(lock.held());
}

TEST(QueueDirectoryLock, OnlyAPlainFileIsLocked) {
    TempDir dir;
    CJobQueue queue(dir.path());
    // A FIFO is refused without blocking; a symlink is never followed.
    ASSERT_EQ(::mkfifo(lockFile(dir).c_str(), 0600), 0);
    {
        QueueDirectoryLock lock(dir.path());
        EXPECT_FALSE(lock.held());
        EXPECT_NE(lock.error().find("not a regular file"), std::string::npos);
    }
    std::filesystem::remove(lockFile(dir));
    std::filesystem::create_symlink(dir / "elsewhere", lockFile(dir));
    {
        QueueDirectoryLock lock(dir.path());
        EXPECT_FALSE(lock.held());
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

// A queue of three jobs on disk; `stale` is a console's copy read before
// the master changed the files.
class QueueWritesTest : public ::testing::Test {
protected:
    TempDir dir;
    CJobQueue queue{dir.path()};
    ScriptedPrompt prompt;
    std::unique_ptr<CSet> set = plainSet(2, "Lab");

    void SetUp() override {
        for (const char* name : {"0000000A.zqj", "0000000B.zqj", "0000000C.zqj"})
            addWrittenJob(queue, *set, name);
        ASSERT_TRUE(queue.SaveIndex(false));
    }
    std::string index() const { return readBytes(dir / "jobqueue" / "jobqueue.zqd"); }
    std::filesystem::path file(const char* name) const { return dir / "jobqueue" / name; }
    // The master finishes the job in `name`: entries, status blocks and
    // status bits change in its file.
    std::string masterFinishes(const char* name) {
        CJob j;
        j.dataDir = dir.path();
        EXPECT_TRUE(j.ReadJobFile(std::string("jobqueue\\") + name));
        for (CJobIndex& e : j.lstEntries) {
            e.fStatus = 6;
            e.netAddr = {127, 0, 0, 1};
        }
        for (CComputer& c : j.set.lstComputers) {
            c.status.fStatus = 6;
            c.status.szStatus.assign("Finished");
        }
        EXPECT_TRUE(j.WriteJobFile());
        return readBytes(file(name));
    }
};

TEST_F(QueueWritesTest, HoldReleaseAndRenameChangeOnlyTheirFieldsOfTheFileAsItIsNow) {
    CJob* a = queue.at(0);
    const std::string finished = masterFinishes("0000000A.zqj");
    std::vector<CJob*> one{a};

    ASSERT_TRUE(HoldJobs(queue, one, quietPrompt()));
    std::string expected = finished;
    const std::size_t status = job_header::kStatusAt;
    expected[status] = char(std::uint8_t(expected[status]) | JOB_HELD);
    EXPECT_EQ(readBytes(file("0000000A.zqj")), expected);
    EXPECT_TRUE(a->fStatus & JOB_HELD);

    ASSERT_TRUE(RenameJob(queue, *a, "Nightly", prompt));
    FixedText<job_header::kDescriptionSize> desc;
    desc.assign("Nightly");
    expected.replace(job_header::kDescriptionAt, desc.bytes.size(), desc.bytes.data(),
                     desc.bytes.size());
    EXPECT_EQ(readBytes(file("0000000A.zqj")), expected);

    ASSERT_TRUE(ReleaseJobs(queue, one, prompt));
    expected[status] = char(std::uint8_t(expected[status]) & ~JOB_HELD);
    EXPECT_EQ(readBytes(file("0000000A.zqj")), expected);
    // The master's result stands: complete, entries finished.
    CJob reread;
    reread.dataDir = dir.path();
    ASSERT_TRUE(reread.ReadJobFile(a->szFile));
    EXPECT_TRUE(reread.fStatus & JOB_COMPLETE);
    EXPECT_EQ(reread.lstEntries[0].fStatus, 6);
    EXPECT_EQ(reread.szDesc.str(), "Nightly");
}

TEST_F(QueueWritesTest, AHeaderWriteRefusesAFileThatIsNoLongerTheJobs) {
    CJob* a = queue.at(0);
    // Another job's file now stands under a's name.
    std::filesystem::copy_file(file("0000000B.zqj"), file("0000000A.zqj"),
                               std::filesystem::copy_options::overwrite_existing);
    const std::string before = readBytes(file("0000000A.zqj"));
    std::vector<CJob*> one{a};
    EXPECT_FALSE(HoldJobs(queue, one, quietPrompt()));
    EXPECT_FALSE(a->fStatus & JOB_HELD);
    EXPECT_EQ(readBytes(file("0000000A.zqj")), before);
}

TEST_F(QueueWritesTest, AddWritesItsFileAndTheIndexAsItIsNowAndNoOtherFile) {
    const std::string finished = masterFinishes("0000000B.zqj");
    // Another program added a job meanwhile; this console has not seen it.
    writeBytes(dir / "jobqueue" / "jobqueue.zqd", index() + "jobqueue\\0000000D.zqj\r\n");
    const std::string indexBefore = index();

    CJob* job = addJobForSet(*set, queue);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(index(), indexBefore + job->szFile + "\r\n");
    EXPECT_EQ(readBytes(file("0000000B.zqj")), finished);
    EXPECT_EQ(queue.at(queue.size() - 1), job);
    CJob reread;
    reread.dataDir = dir.path();
    ASSERT_TRUE(reread.ReadJobFile(job->szFile));
    EXPECT_EQ(reread.uid, job->uid);
    EXPECT_EQ(reread.lstEntries.size(), 2u);
}

TEST_F(QueueWritesTest, ANewJobFileNameTakenMeanwhileIsPassedOver) {
    const Uid uid{0x3A2B1C0D, 500, 7};
    // The first candidate exists (a file another program just made).
    writeBytes(file("1C0D01F4.zqj"), "other");
    const std::string name = createQueueFile(dir.path(), uid, kJobExtension, "mine");
    EXPECT_EQ(name, "jobqueue\\1C0D03E8.zqj");
    EXPECT_EQ(readBytes(file("1C0D01F4.zqj")), "other");
    EXPECT_EQ(readBytes(file("1C0D03E8.zqj")), "mine");
    // A link in the way is a taken name too, never written through.
    std::filesystem::create_symlink(dir / "outside", file("1C0D05DC.zqj"));
    EXPECT_EQ(createQueueFile(dir.path(), uid, kJobExtension, "x"), "jobqueue\\1C0D07D0.zqj");
    EXPECT_FALSE(std::filesystem::exists(dir / "outside"));
}

TEST_F(QueueWritesTest, RemovalRewritesTheIndexAsItIsNowAndThenDeletesTheFile) {
    CJob* b = queue.at(1);
    const std::string finished = masterFinishes("0000000C.zqj");
    writeBytes(dir / "jobqueue" / "jobqueue.zqd", index() + "jobqueue\\0000000D.zqj\r\n");
    std::vector<CJob*> one{b};
    EXPECT_EQ(RemoveAskedJobs(queue, one, prompt), RemoveJobsResult::Removed);
    EXPECT_EQ(index(),
              "jobqueue\\0000000A.zqj\r\njobqueue\\0000000C.zqj\r\njobqueue\\0000000D.zqj\r\n");
    EXPECT_FALSE(std::filesystem::exists(file("0000000B.zqj")));
    EXPECT_EQ(readBytes(file("0000000C.zqj")), finished);
    EXPECT_EQ(queue.size(), 2u);

    // When the index cannot be written, the file stays and so does the job.
    CJob* a = queue.at(0);
    std::filesystem::remove(dir / "jobqueue" / "jobqueue.zqd");
    std::filesystem::create_directories(dir / "jobqueue" / "jobqueue.zqd" / "x");
    std::vector<CJob*> first{a};
    EXPECT_EQ(RemoveAskedJobs(queue, first, prompt), RemoveJobsResult::IndexFailed);
    EXPECT_TRUE(std::filesystem::exists(file("0000000A.zqj")));
    EXPECT_TRUE(queue.contains(a));
}

TEST_F(QueueWritesTest, TheNextIndexWriteRemovesOldOrphanJobFilesOnly) {
    namespace fs = std::filesystem;
    const fs::file_time_type t0 = fs::file_time_type::clock::now() - std::chrono::hours(1);
    struct Case {
        const char* name;
        std::chrono::minutes age; // at the second write
        bool stays;
    };
    const Case cases[] = {
        {"0000000F.zqj", std::chrono::minutes(6), false},  // orphan, old
        {"00000011.ZQJ", std::chrono::minutes(60), false}, // orphan, old, upper case
        {"00000010.zqj", std::chrono::minutes(4), true},   // orphan, but young
        {"0000000a.ZQJ", std::chrono::minutes(60), true},  // the index names it (case aside)
        {"notes.txt", std::chrono::minutes(60), true},     // no job file
        {"0000000F.zst", std::chrono::minutes(60), true},  // a status file
    };
    const fs::file_time_type now = t0 + std::chrono::minutes(60);
    for (const Case& c : cases) {
        writeBytes(file(c.name), "left by a killed writer");
        fs::last_write_time(file(c.name), now - c.age);
    }
    // A link and a directory by a job file's name are not files of ours.
    fs::create_symlink(dir / "outside", file("link.zqj"));
    fs::create_directory(file("folder.zqj"));
    fs::last_write_time(file("folder.zqj"), t0);
    writeBytes(dir / "outside", "x");

    {
        // Five minutes earlier only the orphans old by then go.
        ScopedQueueFileClock clock([&] { return now - std::chrono::minutes(5); });
        ASSERT_TRUE(MoveJobUp(queue, *queue.at(1)));
        for (const Case& c : cases)
            EXPECT_EQ(fs::exists(file(c.name)),
                      c.stays || c.age - std::chrono::minutes(5) < kOrphanJobAge)
                << c.name;
    }
    ScopedQueueFileClock clock([&] { return now; });
    ASSERT_TRUE(MoveJobUp(queue, *queue.at(1)));
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(file(c.name)), c.stays) << c.name;
    EXPECT_TRUE(fs::is_symlink(file("link.zqj")));
    EXPECT_TRUE(fs::is_directory(file("folder.zqj")));
    EXPECT_TRUE(fs::exists(dir / "outside"));
    // The listed jobs and the index are as the moves left them.
    CJobQueue loaded(dir.path());
    ASSERT_TRUE(loaded.LoadIndex(true));
    ASSERT_EQ(loaded.size(), 3u);
    for (const CJob& j : loaded)
        EXPECT_TRUE(j.contentComplete()) << j.szFile;
}

TEST_F(QueueWritesTest, AMoveWorksOnTheIndexAsItIsNowAndTheQueueFollows) {
    CJob* c = queue.at(2);
    // Another program put D between B and C, and took A out.
    writeBytes(dir / "jobqueue" / "jobqueue.zqd",
               "jobqueue\\0000000B.zqj\r\njobqueue\\0000000D.zqj\r\njobqueue\\0000000C.zqj\r\n");
    ASSERT_TRUE(MoveJobUp(queue, *c));
    EXPECT_EQ(index(),
              "jobqueue\\0000000B.zqj\r\njobqueue\\0000000C.zqj\r\njobqueue\\0000000D.zqj\r\n");
    // In memory: B, C in the order written; A (no longer listed) after them.
    EXPECT_EQ(queue.at(0)->szFile, "jobqueue\\0000000B.zqj");
    EXPECT_EQ(queue.at(1), c);
    EXPECT_EQ(queue.at(2)->szFile, "jobqueue\\0000000A.zqj");
}

TEST_F(QueueWritesTest, ClearStatusResetsTheFileAsItIsNowKeepingTheConsoleFields) {
    CJob* a = queue.at(0);
    masterFinishes("0000000A.zqj");
    std::vector<CJob*> one{a};
    ASSERT_TRUE(RenameJob(queue, *a, "Renamed", prompt));
    ASSERT_TRUE(HoldJobs(queue, one, quietPrompt()));
    ASSERT_TRUE(ClearJobStatus(queue, one, quietPrompt()));
    CJob reread;
    reread.dataDir = dir.path();
    ASSERT_TRUE(reread.ReadJobFile(a->szFile));
    EXPECT_EQ(reread.fStatus, JOB_READY | JOB_HELD);
    EXPECT_EQ(reread.szDesc.str(), "Renamed");
    EXPECT_EQ(reread.lstEntries[0].fStatus, 0);
    EXPECT_EQ(reread.set.lstComputers[0].status.fStatus, 0);
    EXPECT_EQ(a->fStatus, JOB_READY | JOB_HELD);
}

// A listed job whose file is missing: the same (uid zero, no status) on
// every read, never processed, never written back.
TEST_F(QueueWritesTest, ADanglingLineIsListedButNotAJob) {
    std::filesystem::remove(file("0000000B.zqj"));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first read" : "second read");
        CJobQueue loaded(dir.path());
        ASSERT_TRUE(loaded.LoadIndex(true));
        ASSERT_EQ(loaded.size(), 3u);
        CJob* b = loaded.at(1);
        EXPECT_FALSE(b->contentComplete());
        EXPECT_TRUE(b->uid.isZero());
        EXPECT_EQ(b->fStatus, 0);
        EXPECT_FALSE(b->WriteJobFile());
        EXPECT_TRUE(loaded.SaveIndex(true));
        std::vector<CJob*> one{b};
        EXPECT_FALSE(HoldJobs(loaded, one, quietPrompt()));
        EXPECT_FALSE(std::filesystem::exists(file("0000000B.zqj")));
    }
    // Removing it takes the line out.
    CJobQueue loaded(dir.path());
    ASSERT_TRUE(loaded.LoadIndex(true));
    std::vector<CJob*> one{loaded.at(1)};
    EXPECT_EQ(RemoveAskedJobs(loaded, one, prompt), RemoveJobsResult::Removed);
    EXPECT_EQ(index(), "jobqueue\\0000000A.zqj\r\njobqueue\\0000000C.zqj\r\n");
}

TEST(IndexLoad, LongAndEmptyLinesCostLittle) {
    TempDir dir;
    CJobQueue queue(dir.path());
    // 1 MB of empty lines: no jobs. An over-long line is cut to 1023.
    std::string text;
    for (int i = 0; i < (1 << 19); ++i)
        text += "\r\n";
    text += std::string(5000, 'x') + "\r\n";
    writeBytes(dir / "jobqueue" / "jobqueue.zqd", text);
    ASSERT_TRUE(queue.LoadIndex(true));
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.at(0)->szFile, std::string(1023, 'x'));
    EXPECT_FALSE(queue.at(0)->contentComplete());
    // A later write keeps every line it does not change, uncut.
    auto lines = readIndexLinesNow(dir.path());
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), (1u << 19) + 1);
    auto set = plainSet(1);
    CJob* added = addJobForSet(*set, queue);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(readBytes(dir / "jobqueue" / "jobqueue.zqd"), text + added->szFile + "\r\n");
    // The long line's job is found by what its line says.
    std::vector<CJob*> one{queue.at(0)};
    ScriptedPrompt prompt;
    EXPECT_EQ(RemoveAskedJobs(queue, one, prompt), RemoveJobsResult::Removed);
    EXPECT_EQ(readIndexLinesNow(dir.path())->size(), (1u << 19) + 1);
}

// Two processes adding 50 jobs each at the same time: all 100 listed, each
// in a file of its own, no file left unlisted, no uid shared.
TEST(QueueWritesAcrossProcesses, TwoAddersLoseNothing) {
    TempDir dir;
    CJobQueue queue(dir.path());
    auto set = plainSet(1, "Lab");
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            char c;
            (void)!::read(go[0], &c, 1); // start together
            CJobQueue mine(dir.path());
            int added = 0;
            for (int i = 0; i < 50; ++i)
                added += addJobForSet(*set, mine) != nullptr;
            ::_exit(added == 50 ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]); // both start
    for (pid_t pid : children) {
        int st = 0;
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "writer " << pid << ": " << st;
    }
    CJobQueue loaded(dir.path());
    ASSERT_TRUE(loaded.LoadIndex(true));
    EXPECT_EQ(loaded.size(), 100u);
    std::set<std::string> files;
    std::set<std::string> uids;
    for (const CJob& j : loaded) {
        EXPECT_TRUE(j.contentComplete()) << j.szFile;
        files.insert(j.szFile);
        uids.insert(j.uid.toString());
    }
    EXPECT_EQ(files.size(), 100u);
    EXPECT_EQ(uids.size(), 100u);
    std::size_t onDisk = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir / "jobqueue"))
        onDisk += hasExtension(e.path().filename().string(), kJobExtension);
    EXPECT_EQ(onDisk, 100u);
}

} // namespace
