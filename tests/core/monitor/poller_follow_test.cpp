// The poller follows what other programs write into the queue directory:
// after it has handled a change, the in-memory queue is what a fresh read
// of the index and job files gives.

#include "base/WholeFile.h"
#include "core/queue/QueueTestData.h"
#include "monitor/MasterStatus.h"
#include "monitor/StatusFiles.h"
#include "monitor/StatusPoller.h"
#include "queue/JobQueue.h"
#include "support/BoundedWait.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace obrix;
using namespace obrix::test;
using namespace std::chrono_literals;

namespace {

// A clock that only tests move.
struct FakeClock {
    CStatusPoller::Clock::time_point t{std::chrono::hours(1000)};
    std::function<CStatusPoller::Clock::time_point()> fn() {
        return [this] { return t; };
    }
};

std::unique_ptr<CSet> bareSet(int computers, std::string_view name) {
    auto s = std::make_unique<CSet>();
    s->szName.assign(name);
    for (int i = 0; i < computers; ++i) {
        auto c = std::make_unique<CComputer>();
        c->szName.assign("PC" + std::to_string(i + 1));
        c->status.reset();
        s->lstComputers.append(c);
    }
    return s;
}

// The in-memory queue says what a fresh read says: order, description,
// status (held bit included), entries and status blocks.
void expectMatchesFreshRead(CJobQueue& queue, const std::filesystem::path& dir) {
    CJobQueue fresh(dir, false);
    ASSERT_TRUE(fresh.LoadIndex(true));
    auto lock = queue.lock();
    ASSERT_EQ(queue.size(), fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        CJob& mine = *queue.at(i);
        CJob& theirs = *fresh.at(i);
        SCOPED_TRACE(theirs.szFile);
        EXPECT_EQ(mine.szFile, theirs.szFile);
        // Listed, but its file does not read (yet): so for both.
        EXPECT_EQ(mine.contentComplete(), theirs.contentComplete());
        if (!theirs.contentComplete())
            continue;
        EXPECT_EQ(mine.uid, theirs.uid);
        EXPECT_EQ(mine.szDesc.str(), theirs.szDesc.str());
        theirs.RecomputeStatus();
        EXPECT_EQ(mine.fStatus, theirs.fStatus);
        ASSERT_EQ(mine.lstEntries.size(), theirs.lstEntries.size());
        for (std::size_t k = 0; k < mine.lstEntries.size(); ++k)
            EXPECT_TRUE(mine.lstEntries[k] == theirs.lstEntries[k]) << "entry " << k;
        ASSERT_EQ(mine.set.lstComputers.size(), theirs.set.lstComputers.size());
        for (std::size_t k = 0; k < mine.set.lstComputers.size(); ++k)
            EXPECT_EQ(mine.set.lstComputers[k].status, theirs.set.lstComputers[k].status);
    }
}

// What the master does with a job: entries (made when the file has none)
// and status blocks all at `code`.
void masterFinishes(const std::filesystem::path& dir, const std::string& file, std::uint8_t code) {
    CJob onDisk;
    onDisk.dataDir = dir;
    ASSERT_TRUE(onDisk.ReadJobFile(file));
    if (onDisk.lstEntries.empty())
        onDisk.BuildEntries();
    for (CJobIndex& e : onDisk.lstEntries)
        e.fStatus = code;
    for (CComputer& c : onDisk.set.lstComputers) {
        c.status.fStatus = code;
        c.status.pctComplete = 100;
    }
    ASSERT_TRUE(onDisk.WriteJobFile());
}

class FollowTest : public ::testing::TestWithParam<bool> {
public:
    TempDir dir;
    CJobQueue queue{dir.path()};
    FakeClock clock;
    int notified = 0;

    void SetUp() override {
        for (const char* name : {"0000000A", "0000000B", "0000000C"}) {
            auto s = bareSet(3, name);
            addWrittenJob(queue, *s, std::string(name) + ".zqj");
        }
        ASSERT_TRUE(queue.SaveIndex(false));
    }

    // Watched: the poller handles only the files the watch names (no full
    // scan after the first). Not watched: a full scan per cycle.
    CStatusPoller::Options options() {
        CStatusPoller::Options o;
        o.cycle = std::chrono::hours(1);
        o.watchDirectory = GetParam();
        o.now = clock.fn();
        o.settle = std::chrono::milliseconds(0); // the steps come when the test says
        return o;
    }
    void cycle(CStatusPoller& poller) {
        if (GetParam())
            poller.step();
        else
            poller.pollOnce();
    }

    // Another console's view of the queue, read afresh.
    std::unique_ptr<CJobQueue> other() {
        auto q = std::make_unique<CJobQueue>(dir.path(), false);
        EXPECT_TRUE(q->LoadIndex(true));
        return q;
    }
};

TEST_P(FollowTest, WhatAnotherProgramChangesShowsAfterOneCycle) {
    struct Step {
        const char* what;
        std::function<void(FollowTest&)> change;
    };
    const std::vector<Step> steps = {
        {"reorder",
         [](FollowTest& t) {
             auto q = t.other();
             q->MoveDown(q->at(0));
             q->MoveUp(q->at(2));
             ASSERT_TRUE(q->SaveIndex(false));
         }},
        {"rename",
         [](FollowTest& t) {
             auto q = t.other();
             q->at(1)->szDesc.assign("Renamed elsewhere");
             ASSERT_TRUE(q->at(1)->WriteJobFile());
         }},
        {"hold",
         [](FollowTest& t) {
             auto q = t.other();
             q->at(2)->fStatus |= JOB_HELD;
             ASSERT_TRUE(q->at(2)->WriteJobFile());
         }},
        {"release",
         [](FollowTest& t) {
             auto q = t.other();
             q->at(2)->fStatus &= std::uint8_t(~JOB_HELD);
             ASSERT_TRUE(q->at(2)->WriteJobFile());
         }},
        {"add a job",
         [](FollowTest& t) {
             auto q = t.other();
             auto s = bareSet(2, "D");
             addWrittenJob(*q, *s, "0000000D.zqj");
             ASSERT_TRUE(q->SaveIndex(false));
         }},
        {"add a job whose entries are not written yet",
         [](FollowTest& t) {
             auto q = t.other();
             auto s = bareSet(4, "E");
             auto job = std::make_unique<CJob>(*s);
             CJob& ref = *job;
             q->append(job);
             ASSERT_TRUE(ref.WriteJobFile("jobqueue\\0000000E.zqj")); // no entries yet
             ASSERT_TRUE(q->SaveIndex(false));
         }},
        {"the master completes that job",
         [](FollowTest& t) { masterFinishes(t.dir.path(), "jobqueue\\0000000E.zqj", 6); }},
        {"list a job whose file is not there yet",
         [](FollowTest& t) {
             auto q = t.other();
             auto job = std::make_unique<CJob>(*bareSet(2, "F"));
             job->szFile = "jobqueue\\0000000F.zqj";
             q->append(job);
             ASSERT_TRUE(q->SaveIndex(false));
         }},
        {"its file comes",
         [](FollowTest& t) {
             CJob job(*bareSet(2, "F"));
             job.dataDir = t.dir.path();
             ASSERT_TRUE(job.WriteJobFile("jobqueue\\0000000F.zqj"));
             ASSERT_TRUE(job.WriteJobFile());
         }},
        {"remove the first job",
         [](FollowTest& t) {
             auto q = t.other();
             q->remove(q->at(0));
             ASSERT_TRUE(q->SaveIndex(false));
         }},
        {"the master works on the last job",
         [](FollowTest& t) {
             auto q = t.other();
             masterFinishes(t.dir.path(), q->at(0)->szFile, 3);
         }},
    };

    CStatusPoller poller(queue, options());
    poller.RegisterWindow(this, [this] { ++notified; });
    poller.pollOnce();
    expectMatchesFreshRead(queue, dir.path());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        std::map<std::string, const CJob*> before;
        {
            auto lock = queue.lock();
            for (const CJob& j : queue)
                before[j.szFile] = &j;
        }
        const int notifiedBefore = notified;
        step.change(*this);
        cycle(poller);
        expectMatchesFreshRead(queue, dir.path());
        EXPECT_GT(notified, notifiedBefore);
        // Jobs that stay are the same objects (views hold their addresses).
        auto lock = queue.lock();
        for (const CJob& j : queue)
            if (before.count(j.szFile)) {
                EXPECT_EQ(before[j.szFile], &j) << j.szFile;
            }
    }
    if (GetParam()) {
        EXPECT_EQ(poller.fullScans(), 1u);
    }
    auto lock = queue.lock();
    CJob* e = queue.findByPath("jobqueue\\0000000E.zqj");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->lstEntries.size(), 4u);
    EXPECT_TRUE(e->fStatus & JOB_COMPLETE);
}

// A master that rewrites the index in place: what it has written so far is
// never taken for the whole queue.
TEST_P(FollowTest, AHalfWrittenIndexIsReadAgainAtTheNextCycle) {
    const std::string whole = readBytes(dir / "jobqueue" / "jobqueue.zqd");
    const std::string firstLine = whole.substr(0, whole.find('\n') + 1);
    const std::filesystem::path index = dir / "jobqueue" / "jobqueue.zqd";
    bool writing = false;
    auto o = options();
    // The writer goes on while the poller reads: the file's stamp changes.
    o.afterRead = [&](const std::string& path) {
        if (writing && path == index.string()) {
            writeBytes(index, whole);
            writing = false;
        }
    };
    CStatusPoller poller(queue, o);
    poller.pollOnce();
    std::vector<const CJob*> jobs;
    for (const CJob& j : queue)
        jobs.push_back(&j);

    // Caught during the read.
    writeBytes(index, firstLine);
    writing = true;
    cycle(poller);
    EXPECT_EQ(queue.size(), 3u);
    cycle(poller);
    expectMatchesFreshRead(queue, dir.path());
    for (std::size_t i = 0; i < jobs.size(); ++i)
        EXPECT_EQ(queue.at(i), jobs[i]);

    if (!GetParam())
        return;
    // Still open for writing (the watch saw no close since the last write).
    const int fd = ::open(index.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, firstLine.data(), firstLine.size()), ssize_t(firstLine.size()));
    poller.step();
    poller.step();
    EXPECT_EQ(queue.size(), 3u);
    const std::string rest = whole.substr(firstLine.size());
    ASSERT_EQ(::write(fd, rest.data(), rest.size()), ssize_t(rest.size()));
    ::close(fd);
    poller.step();
    expectMatchesFreshRead(queue, dir.path());
    for (std::size_t i = 0; i < jobs.size(); ++i)
        EXPECT_EQ(queue.at(i), jobs[i]);
}

// A FIFO or device under a queue file's name is passed over, never opened
// for good.
TEST_P(FollowTest, FilesThatAreNotRegularAreSkipped) {
    CStatusPoller poller(queue, options());
    poller.pollOnce();
    ASSERT_EQ(::mkfifo((dir / "jobqueue" / "00000001.zst").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "jobqueue" / "00000002.zqj").c_str(), 0600), 0);
    std::filesystem::remove(dir / "jobqueue" / "jobqueue.zqd");
    ASSERT_EQ(::mkfifo((dir / "jobqueue" / "jobqueue.zqd").c_str(), 0600), 0);
    cycle(poller);
    poller.ForgetKnownFiles();
    cycle(poller);
    EXPECT_EQ(queue.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Poller, FollowTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Watched" : "Scanned"; });

class PollerJournalTest : public ::testing::Test {
protected:
    TempDir dir;
    CJobQueue queue{dir.path()};
    CJob* job = nullptr;

    void SetUp() override {
        auto s = bareSet(5, "J");
        job = &addWrittenJob(queue, *s, "0000000A.zqj");
        ASSERT_TRUE(queue.SaveIndex(false));
    }
    CStatusPoller::Options manual() {
        CStatusPoller::Options o;
        o.cycle = std::chrono::hours(1);
        o.watchDirectory = false;
        return o;
    }
    std::vector<const void*> changedSince(std::uint64_t stamp) {
        std::vector<const void*> out;
        EXPECT_TRUE(queue.changes().changedSince(stamp, out));
        return out;
    }
};

TEST_F(PollerJournalTest, OnlyRealChangesAreRecorded) {
    CStatusPoller poller(queue, manual());
    int notified = 0;
    poller.RegisterWindow(this, [&] { ++notified; });
    CMasterStatus report;
    report.uidJob = job->uid;
    report.uidMaster = job->set.lstComputers[0].uid;
    report.status.bSlave = 0;
    report.status.fStatus = 3;
    report.status.pctComplete = 10;
    report.lstClients = {job->set.lstComputers[1].uid};
    report.szPath = (dir / "jobqueue" / "00000001.zst").string();
    ASSERT_TRUE(report.writeFile());
    {
        // The master's job file says what its report says.
        CJob onDisk;
        onDisk.dataDir = dir.path();
        ASSERT_TRUE(onDisk.ReadJobFile(job->szFile));
        ASSERT_TRUE(ApplyMasterStatus(report, onDisk));
        ASSERT_TRUE(onDisk.WriteJobFile());
    }
    poller.pollOnce();
    // Master and one client.
    const std::uint64_t afterFirst = queue.changes().stamp();
    EXPECT_GT(afterFirst, 0u);

    // Everything read again, nothing new: nothing recorded, nobody told.
    notified = 0;
    poller.ForgetKnownFiles();
    poller.pollOnce();
    EXPECT_EQ(queue.changes().stamp(), afterFirst);
    EXPECT_EQ(notified, 0);

    // The master moves one client on in the job file: that computer only.
    {
        CJob onDisk;
        onDisk.dataDir = dir.path();
        ASSERT_TRUE(onDisk.ReadJobFile(job->szFile));
        onDisk.set.lstComputers[3].status.pctComplete = 55;
        ASSERT_TRUE(onDisk.WriteJobFile());
    }
    const std::uint64_t s = queue.changes().stamp();
    poller.pollOnce();
    auto changed = changedSince(s);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0], &job->set.lstComputers[3]);
    EXPECT_EQ(notified, 1);

    // An entry's status: its computer, and the job whose status it turns.
    {
        CJob onDisk;
        onDisk.dataDir = dir.path();
        ASSERT_TRUE(onDisk.ReadJobFile(job->szFile));
        onDisk.lstEntries[4].fStatus = 0xFF;
        ASSERT_TRUE(onDisk.WriteJobFile());
    }
    const std::uint64_t s2 = queue.changes().stamp();
    poller.pollOnce();
    changed = changedSince(s2);
    EXPECT_EQ(changed.size(), 2u);
    EXPECT_NE(std::find(changed.begin(), changed.end(), &job->set.lstComputers[4]), changed.end());
    EXPECT_NE(std::find(changed.begin(), changed.end(), job), changed.end());
    EXPECT_EQ(queue.changes().orderStamp(), 0u);

    // The same report applied again changes nothing.
    const std::uint64_t s3 = queue.changes().stamp();
    {
        auto lock = queue.lock();
        ApplyMasterStatus(job->set.lstComputers[0].masterStatus(), *job, &queue.changes());
    }
    EXPECT_EQ(queue.changes().stamp(), s3);
}

// The master writes its own and each client's state into the job file, and
// its own into its status file, which lists the clients it serves: the
// client rows show the job file's state whichever file was read last. A
// client the job file says nothing of (not joined yet) shows the report.
TEST_F(PollerJournalTest, ClientsShowTheJobFilesStateWhileTheMasterServes) {
    CStatusPoller poller(queue, manual());
    poller.pollOnce();
    const std::filesystem::path reportFile = dir / "jobqueue" / "00000001.zst";
    const auto masterWrites = [&](int part, std::uint8_t pct) {
        const std::string of = std::to_string(part) + " of 2";
        CStatus master;
        master.bSlave = 0;
        master.fStatus = status_code::kMasterServing;
        master.pctComplete = pct;
        master.szStatus.assign("Sending partition " + of);
        CJob onDisk;
        onDisk.dataDir = dir.path();
        ASSERT_TRUE(onDisk.ReadJobFile(job->szFile));
        auto& list = onDisk.set.lstComputers;
        list[0].status = master;
        for (std::size_t i = 1; i + 1 < list.size(); ++i) {
            CStatus& st = list[i].status;
            st.fStatus = 3;
            st.pctComplete = pct;
            st.szStatus.assign("Receiving partition " + of);
        }
        ASSERT_TRUE(onDisk.WriteJobFile());
        CMasterStatus report(reportFile.string());
        report.uidJob = job->uid;
        report.uidMaster = job->set.lstComputers[0].uid;
        report.status = master;
        for (std::size_t i = 1; i < job->set.lstComputers.size(); ++i)
            report.lstClients.push_back(job->set.lstComputers[i].uid);
        ASSERT_TRUE(report.writeFile());
    };
    const auto expectClients = [&](const std::string& receiving, std::uint8_t pct) {
        auto lock = queue.lock();
        const auto& list = job->set.lstComputers;
        EXPECT_EQ(list[0].status.bSlave, 0);
        for (std::size_t i = 1; i + 1 < list.size(); ++i) {
            EXPECT_EQ(list[i].status.szStatus.str(), receiving) << i;
            EXPECT_EQ(list[i].status.pctComplete, pct) << i;
        }
    };
    // Both files new in one scan (the job file is read after the report),
    // then the report alone rewritten, then both again.
    masterWrites(1, 20);
    poller.pollOnce();
    expectClients("Receiving partition 1 of 2", 20);
    {
        CMasterStatus report(reportFile.string());
        ASSERT_TRUE(report.readFile());
        report.status.pctComplete = 25;
        ASSERT_TRUE(report.writeFile());
    }
    poller.pollOnce();
    expectClients("Receiving partition 1 of 2", 20);
    {
        auto lock = queue.lock();
        const CComputer& waiting = job->set.lstComputers[job->set.lstComputers.size() - 1];
        EXPECT_EQ(waiting.status.szStatus.str(), kConnectedToMaster);
        EXPECT_EQ(waiting.status.pctComplete, 25);
    }
    masterWrites(2, 60);
    poller.pollOnce();
    expectClients("Receiving partition 2 of 2", 60);
}

// One job of the largest size a set holds: a report naming every client
// and a job file with every entry finished are merged whole.
TEST_F(PollerJournalTest, ALargeJobIsMergedWhole) {
    constexpr int kComputers = 32767;
    auto big = bareSet(kComputers, "Big");
    CJob* large = &addWrittenJob(queue, *big, "0000000B.zqj");
    ASSERT_TRUE(queue.SaveIndex(false));
    CStatusPoller poller(queue, manual());
    poller.pollOnce();

    CMasterStatus report;
    report.uidJob = large->uid;
    report.uidMaster = large->set.lstComputers[0].uid;
    report.status.bSlave = 0;
    report.status.fStatus = 7;
    report.status.pctComplete = 42;
    for (int i = 1; i < kComputers; ++i)
        report.lstClients.push_back(large->set.lstComputers[i].uid);
    report.szPath = (dir / "jobqueue" / "00000002.zst").string();
    ASSERT_TRUE(report.writeFile());
    poller.pollOnce();
    {
        auto lock = queue.lock();
        for (const CComputer& c : large->set.lstComputers)
            ASSERT_EQ(c.status.pctComplete, 42);
        EXPECT_EQ(large->set.lstComputers[kComputers - 1].status.szStatus.str(),
                  kConnectedToMaster);
    }
    std::filesystem::remove(report.szPath);

    masterFinishes(dir.path(), large->szFile, 6);
    const std::uint64_t s = queue.changes().stamp();
    poller.pollOnce();
    auto lock = queue.lock();
    EXPECT_TRUE(large->fStatus & JOB_COMPLETE);
    for (const CJobIndex& e : large->lstEntries)
        ASSERT_EQ(e.fStatus, 6);
    std::vector<const void*> changed;
    ASSERT_TRUE(queue.changes().changedSince(s, changed));
    EXPECT_EQ(changed.size(), std::size_t(kComputers) + 1);
}

// --- receivers ---

TEST(PollerReceivers, RegisteringAndUnregisteringFromAReceiverIsSafe) {
    TempDir dir;
    CJobQueue queue(dir.path());
    CStatusPoller poller(queue);
    int a = 0, b = 0, c = 0;
    int keyA, keyB, keyC;
    poller.RegisterWindow(&keyA, [&] {
        ++a;
        // Itself, another, and a new one, all from inside a call.
        EXPECT_TRUE(poller.UnregisterWindow(&keyA));
        EXPECT_TRUE(poller.UnregisterWindow(&keyB));
        EXPECT_TRUE(poller.RegisterWindow(&keyC, [&] { ++c; }));
    });
    poller.RegisterWindow(&keyB, [&] { ++b; });
    poller.NotifyWindows();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0); // unregistered before its turn: not called
    EXPECT_EQ(c, 0); // registered during the round: from the next one on
    poller.NotifyWindows();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(c, 1);
}

// The thread notifies while another thread registers and unregisters; a
// receiver is never called once its unregistering has returned.
TEST(PollerReceivers, UnregisteredReceiversAreNotCalledWhileTheThreadNotifies) {
    TempDir dir;
    CJobQueue queue(dir.path());
    auto s = bareSet(2, "R");
    addWrittenJob(queue, *s, "0000000A.zqj");
    ASSERT_TRUE(queue.SaveIndex(false));
    CStatusPoller::Options o;
    o.cycle = 1ms;
    o.watchDirectory = false;
    CStatusPoller poller(queue, o);
    ASSERT_TRUE(poller.start());
    std::atomic<int> calls{0};
    for (int round = 0; round < 200; ++round) {
        auto gone = std::make_shared<std::atomic<bool>>(false);
        int key = 0;
        ASSERT_TRUE(poller.RegisterWindow(&key, [&calls, gone] {
            EXPECT_FALSE(gone->load());
            ++calls;
        }));
        poller.ForgetKnownFiles(); // every file is news again... but says nothing new
        poller.NotifyWindows();
        ASSERT_TRUE(poller.UnregisterWindow(&key));
        gone->store(true);
    }
    poller.stop();
    EXPECT_GE(calls.load(), 200);
}

// --- the watch and the safety scan ---

TEST(PollerWatch, IdleStepsScanNothingAndTheSafetyScanComesOnTime) {
    TempDir dir;
    CJobQueue queue(dir.path());
    auto s = bareSet(2, "W");
    CJob& job = addWrittenJob(queue, *s, "0000000A.zqj");
    ASSERT_TRUE(queue.SaveIndex(false));
    FakeClock clock;
    CStatusPoller::Options o;
    o.now = clock.fn();
    CStatusPoller poller(queue, o);
    poller.pollOnce();
    ASSERT_TRUE(poller.watching());
    ASSERT_EQ(poller.fullScans(), 1u);

    poller.step();
    clock.t += o.safetyScan - 1s;
    poller.step();
    EXPECT_EQ(poller.fullScans(), 1u);
    clock.t += 1s;
    poller.step();
    EXPECT_EQ(poller.fullScans(), 2u);

    // A refresh is a full scan at the next step.
    poller.ForgetKnownFiles();
    poller.step();
    EXPECT_EQ(poller.fullScans(), 3u);

    // A change is handled by the step after it, without a scan.
    masterFinishes(dir.path(), job.szFile, 6);
    poller.step();
    EXPECT_EQ(poller.fullScans(), 3u);
    EXPECT_TRUE(job.fStatus & JOB_COMPLETE);
}

TEST(PollerWatch, LostEventsBringAFullScan) {
    int limit = 0;
    if (FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (std::fscanf(f, "%d", &limit) != 1)
            limit = 0;
        std::fclose(f);
    }
    if (limit <= 0 || limit > 65536)
        GTEST_SKIP() << "the event queue is too long to fill quickly";
    TempDir dir;
    CJobQueue queue(dir.path());
    FakeClock clock;
    CStatusPoller::Options o;
    o.now = clock.fn();
    CStatusPoller poller(queue, o);
    poller.pollOnce();
    const auto a = dir / "jobqueue" / "00000001.zst";
    const auto b = dir / "jobqueue" / "00000002.zst";
    writeBytes(a, "x");
    writeBytes(b, "y");
    // Alternate, so that the kernel cannot fold the events into one.
    for (int i = 0; i <= limit; ++i)
        ::utimensat(AT_FDCWD, (i % 2 ? a : b).c_str(), nullptr, 0);
    poller.step();
    EXPECT_EQ(poller.fullScans(), 2u);
}

} // namespace

// --- another program at work while the thread follows ---

// Another console adds, moves, holds, renames and removes jobs while the
// thread follows. While it works, the job it never removes stays in the
// queue; once it stops, the next cycle leaves the queue as a fresh read has
// it. (A master writing the index in place is the half-written case above:
// the kernel reports such a write a moment after it, so its timing is not
// left to a race here.)
TEST(PollerConcurrency, FollowsAnotherWriterAndNeverDropsAJob) {
    TempDir dir;
    CJobQueue queue(dir.path());
    for (const char* name : {"0000000A", "0000000B"}) {
        auto s = bareSet(2, name);
        addWrittenJob(queue, *s, std::string(name) + ".zqj");
    }
    ASSERT_TRUE(queue.SaveIndex(false));
    const std::string keeper = "jobqueue\\0000000A.zqj";
    CStatusPoller::Options o;
    o.cycle = 5ms;
    CStatusPoller poller(queue, o);
    ASSERT_TRUE(poller.start());
    ASSERT_TRUE(poller.waitForCycles(1, 60s));

    std::atomic<bool> done{false};
    WorkerReport report;
    std::thread other([&] {
        // Ends the wait below however the worker leaves.
        struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag = true; }
        } markDone{done};
        for (int i = 0; i < 120; ++i) {
            CJobQueue q(dir.path(), false);
            WORKER_REQUIRE(report, q.LoadIndex(true));
            // The last job that is not the keeper.
            CJob* last = nullptr;
            for (CJob& j : q)
                if (j.szFile != keeper)
                    last = &j;
            WORKER_REQUIRE(report, last != nullptr);
            // The keeper stays untouched; the others move about.
            switch (i % 6) {
            case 0: {
                auto s = bareSet(1, "N");
                char name[16];
                std::snprintf(name, sizeof name, "%08X.zqj", 0x100 + i);
                addWrittenJob(q, *s, name);
                break;
            }
            case 1:
                if (q.size() > 2)
                    q.MoveDown(q.at(1));
                break;
            case 2:
                last->fStatus ^= JOB_HELD;
                WORKER_REQUIRE(report, last->WriteJobFile());
                break;
            case 3:
                last->szDesc.assign("Renamed " + std::to_string(i));
                WORKER_REQUIRE(report, last->WriteJobFile());
                break;
            case 4:
                if (q.size() > 3)
                    q.remove(last);
                break;
            case 5:
                // The keeper's line moves to the end.
                q.MoveDown(q.findByPath(keeper));
                break;
            }
            WORKER_REQUIRE(report, q.SaveIndex(false));
            std::this_thread::sleep_for(300us);
        }
    });
    int checks = 0;
    bool dropped = false;
    while (!done && !dropped) {
        {
            auto lock = queue.lock();
            dropped = queue.findByPath(keeper) == nullptr;
        }
        ++checks;
        std::this_thread::sleep_for(100us);
    }
    other.join();
    ASSERT_FALSE(report.failed()) << report.text();
    EXPECT_FALSE(dropped) << "the keeper left the queue after " << checks << " checks";
    // Let the thread see the last events, then one more cycle here.
    poller.stop();
    poller.step();
    EXPECT_GT(checks, 0);
    expectMatchesFreshRead(queue, dir.path());
}
