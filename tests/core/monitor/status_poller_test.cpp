#include "base/RetryingOpen.h"
#include "base/WholeFile.h"
#include "core/queue/QueueTestData.h"
#include "monitor/MasterStatus.h"
#include "monitor/StatusPoller.h"
#include "queue/JobQueue.h"
#include "support/BoundedWait.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sched.h>
#include <sys/resource.h>
#include <thread>

using namespace obrix;
using namespace obrix::test;
using namespace std::chrono_literals;

namespace {

// Tests that drive cycles themselves never let the thread's wait matter.
CStatusPoller::Options manualOptions() {
    CStatusPoller::Options o;
    o.cycle = std::chrono::hours(1);
    o.watchDirectory = false;
    return o;
}

class PollerTest : public ::testing::Test {
protected:
    TempDir dir;
    CJobQueue queue{dir.path()};
    std::unique_ptr<CSet> set = plainSet(3, "A");
    CJob* jobA = nullptr;
    int notified = 0;

    void SetUp() override {
        jobA = &addWrittenJob(queue, *set, "0000000A.zqj");
        ASSERT_TRUE(queue.SaveIndex(true));
    }

    std::filesystem::path q(const std::string& name) { return dir / "jobqueue" / name; }

    // What the master does: rewrite a job file whole with new status.
    void masterWritesJob(const std::string& name, std::uint8_t code, std::uint8_t pct) {
        CJob onDisk;
        onDisk.dataDir = dir.path();
        ASSERT_TRUE(onDisk.ReadJobFile("jobqueue\\" + name));
        for (CJobIndex& e : onDisk.lstEntries) {
            e.fStatus = code;
            e.nodeAddr = {2, 0, 0, 0, 0, pct};
        }
        for (CComputer& c : onDisk.set.lstComputers) {
            c.status.fStatus = code;
            c.status.pctComplete = pct;
            c.szName.assign("RENAMED");
        }
        ASSERT_TRUE(onDisk.WriteJobFile());
    }

    CMasterStatus report(std::uint8_t code, std::uint8_t pct) {
        CMasterStatus m;
        m.uidJob = jobA->uid;
        m.uidMaster = jobA->set.lstComputers[0].uid;
        m.status.bSlave = 0;
        m.status.fStatus = code;
        m.status.pctComplete = pct;
        m.lstClients = {jobA->set.lstComputers[1].uid, jobA->set.lstComputers[2].uid};
        m.szPath = q("00000001.zst").string();
        return m;
    }

    void setMtime(const std::filesystem::path& p, std::filesystem::file_time_type t) {
        std::filesystem::last_write_time(p, t);
    }
};

// The threads of this process in the batch class, with their nice values.
std::vector<int> batchThreadNiceValues() {
    std::vector<int> nice;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t tid = pid_t(std::stol(e.path().filename().string()));
        if (::sched_getscheduler(tid) == SCHED_BATCH)
            nice.push_back(::getpriority(PRIO_PROCESS, id_t(tid)));
    }
    return nice;
}

TEST_F(PollerTest, TheThreadRunsAtAnOrdinaryLowPriorityNotTheIdleClass) {
    ASSERT_TRUE(batchThreadNiceValues().empty());
    CStatusPoller poller(queue, manualOptions());
    ASSERT_TRUE(poller.start());
    ASSERT_TRUE(poller.waitForCycles(1, 60s));
    const std::vector<int> nice = batchThreadNiceValues();
    poller.stop();
    ASSERT_EQ(nice.size(), 1u);
    EXPECT_GE(nice[0], 10);
    EXPECT_LT(nice[0], 20);
}

TEST_F(PollerTest, FirstCycleHandlesEveryFileOnceAndNotifiesPerChange) {
    // A second job that another console queued: on disk and in the index only.
    CJobQueue other(dir.path());
    ASSERT_TRUE(other.LoadIndex(true));
    auto setB = plainSet(2, "B");
    addWrittenJob(other, *setB, "0000000B.zqj");
    ASSERT_TRUE(other.SaveIndex(true));
    CMasterStatus m = report(7, 40);
    ASSERT_TRUE(m.writeFile());

    CStatusPoller poller(queue, manualOptions());
    poller.RegisterWindow(this, [this] { ++notified; });
    poller.pollOnce();
    // The index (job B added, its file read with it), the status file, and
    // job A's file, whose status blocks differ from the report's.
    EXPECT_EQ(notified, 3);
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue.at(1)->szFile, "jobqueue\\0000000B.zqj");
    EXPECT_EQ(queue.at(1)->lstEntries.size(), 2u);
    // The report was applied; the job file, handled after it, then gave
    // every computer the status block it holds.
    EXPECT_EQ(jobA->set.lstComputers[0].masterStatus().szPath, m.szPath);
    EXPECT_EQ(jobA->set.lstComputers[0].masterStatus().status.pctComplete, 40);

    poller.pollOnce();
    EXPECT_EQ(notified, 3);
    EXPECT_EQ(poller.cycles(), 2u);
}

TEST_F(PollerTest, ChangesWithinOneSecondAreSeenAndRefreshRereadsAll) {
    CStatusPoller poller(queue, manualOptions());
    poller.RegisterWindow(this, [this] { ++notified; });
    poller.pollOnce();
    CMasterStatus m = report(3, 10);
    ASSERT_TRUE(m.writeFile());
    const auto t = std::filesystem::file_time_type::clock::now() - 10s;
    setMtime(m.szPath, t);
    poller.pollOnce();
    EXPECT_EQ(jobA->set.lstComputers[0].status.pctComplete, 10);

    // Same size, a millisecond later: seen.
    m.status.pctComplete = 20;
    ASSERT_TRUE(m.writeFile());
    setMtime(m.szPath, t + 1ms);
    poller.pollOnce();
    EXPECT_EQ(jobA->set.lstComputers[0].status.pctComplete, 20);

    // Same file, size and time: not read again until a refresh.
    m.status.pctComplete = 30;
    {
        ByteWriter w;
        ASSERT_TRUE(m.write(w));
        writeBytes(m.szPath, w.buffer()); // in place: the same file
    }
    setMtime(m.szPath, t + 1ms);
    const int before = notified;
    poller.pollOnce();
    EXPECT_EQ(jobA->set.lstComputers[0].status.pctComplete, 20);
    EXPECT_EQ(notified, before);
    poller.ForgetKnownFiles();
    poller.pollOnce();
    EXPECT_EQ(jobA->set.lstComputers[0].masterStatus().status.pctComplete, 30);
    // Only the status file says something new; the job file, read again,
    // then gives the computers the blocks it holds.
    EXPECT_EQ(notified, before + 2);
}

TEST_F(PollerTest, JobFileDecidesEntriesAndStatusBlocksNotTheComputers) {
    CStatusPoller poller(queue, manualOptions());
    poller.pollOnce();
    const std::string name = jobA->set.lstComputers[0].szName.str();
    CComputer* const firstComputer = &jobA->set.lstComputers[0];
    // The file lists an entry more: so does the job afterwards.
    {
        CJob onDisk;
        onDisk.dataDir = dir.path();
        ASSERT_TRUE(onDisk.ReadJobFile(jobA->szFile));
        auto extra = std::make_unique<CJobIndex>();
        extra->uid = NewUid();
        onDisk.lstEntries.append(extra);
        ASSERT_TRUE(onDisk.WriteJobFile());
    }
    masterWritesJob("0000000A.zqj", 6, 99);
    poller.pollOnce();
    ASSERT_EQ(jobA->lstEntries.size(), 4u);
    for (const CJobIndex& e : jobA->lstEntries) {
        EXPECT_EQ(e.fStatus, 6);
        EXPECT_EQ(e.nodeAddr[5], 99);
    }
    for (const CComputer& c : jobA->set.lstComputers) {
        EXPECT_EQ(c.status.pctComplete, 99);
        EXPECT_NE(c.szName.str(), "RENAMED");
    }
    EXPECT_EQ(&jobA->set.lstComputers[0], firstComputer);
    EXPECT_EQ(jobA->set.lstComputers[0].szName.str(), name);
    EXPECT_EQ(jobA->fStatus, JOB_READY | JOB_COMPLETE);
}

TEST_F(PollerTest, TornFilesAreNotApplied) {
    CStatusPoller poller(queue, manualOptions());
    poller.RegisterWindow(this, [this] { ++notified; });
    poller.pollOnce();
    notified = 0;

    masterWritesJob("0000000A.zqj", 6, 50);
    const std::string whole = readBytes(q("0000000A.zqj"));
    writeBytes(q("0000000A.zqj"), whole.substr(0, whole.size() - 7));
    CMasterStatus m = report(7, 50);
    ASSERT_TRUE(m.writeFile());
    const std::string status = readBytes(m.szPath);
    writeBytes(m.szPath, status.substr(0, 130));
    poller.pollOnce();
    EXPECT_EQ(notified, 0); // nothing was taken over
    EXPECT_EQ(jobA->lstEntries[0].fStatus, 0);
    EXPECT_EQ(jobA->set.lstComputers[0].status, CStatus());

    writeBytes(q("0000000A.zqj"), whole);
    writeBytes(m.szPath, status);
    poller.ForgetKnownFiles();
    poller.pollOnce();
    EXPECT_EQ(jobA->set.lstComputers[0].masterStatus().lstClients.size(), 2u);
    EXPECT_EQ(jobA->lstEntries[2].fStatus, 6);
    EXPECT_EQ(jobA->set.lstComputers[2].status.pctComplete, 50);
}

TEST_F(PollerTest, JobLeavingTheIndexLeavesTheQueueAndItsFilesAreIgnored) {
    CStatusPoller poller(queue, manualOptions());
    poller.RegisterWindow(this, [this] { ++notified; });
    poller.pollOnce();
    notified = 0;
    CMasterStatus m = report(7, 1);
    jobA = nullptr;
    writeBytes(q("jobqueue.zqd"), "");
    poller.pollOnce();
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(notified, 1);

    ASSERT_TRUE(m.writeFile());
    masterWritesJob("0000000A.zqj", 3, 1);
    poller.pollOnce();
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(std::filesystem::exists(q("0000000A.zqj")));
}

TEST_F(PollerTest, AJobWhoseFileWasTornAtLoadIsCompletedLater) {
    const std::string whole = readBytes(q("0000000A.zqj"));
    writeBytes(q("0000000A.zqj"), whole.substr(0, 200));
    CJobQueue loaded(dir.path());
    ASSERT_TRUE(loaded.LoadIndex(true));
    ASSERT_FALSE(loaded.at(0)->contentComplete());
    CStatusPoller poller(loaded, manualOptions());
    poller.pollOnce();

    writeBytes(q("0000000A.zqj"), whole);
    setMtime(q("0000000A.zqj"), std::filesystem::file_time_type::clock::now() + 5s);
    poller.pollOnce();
    CJob& job = *loaded.at(0);
    EXPECT_TRUE(job.contentComplete());
    EXPECT_EQ(job.szFile, "jobqueue\\0000000A.zqj");
    EXPECT_EQ(job.set.lstComputers.size(), 3u);
    EXPECT_TRUE(job.WriteJobFile());
}

TEST_F(PollerTest, ReceiversAreRegisteredOnce) {
    CStatusPoller poller(queue, manualOptions());
    int other = 0;
    EXPECT_TRUE(poller.RegisterWindow(this, [this] { ++notified; }));
    EXPECT_FALSE(poller.RegisterWindow(this, [this] { ++notified; }));
    EXPECT_TRUE(poller.RegisterWindow(&other, [&other] { ++other; }));
    poller.NotifyWindows();
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(other, 1);
    EXPECT_TRUE(poller.UnregisterWindow(this));
    EXPECT_FALSE(poller.UnregisterWindow(this));
    poller.NotifyWindows();
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(other, 2);
}

// --- the thread ---

TEST_F(PollerTest, StopWhileWaitingEndsTheWait) {
    for (bool watch : {false, true}) {
        CStatusPoller::Options o = manualOptions();
        o.watchDirectory = watch;
        CStatusPoller poller(queue, o);
        ASSERT_TRUE(poller.start());
        EXPECT_FALSE(poller.start());
        ASSERT_TRUE(poller.waitForCycles(1, 60s));
        poller.stop(); // would hang for an hour if the wait ignored the event
        EXPECT_FALSE(poller.isRunning());
        EXPECT_EQ(poller.cycles(), 1u);
    }
}

TEST_F(PollerTest, StopDuringAScanEndsAfterThatCycle) {
    masterWritesJob("0000000A.zqj", 6, 77);
    CStatusPoller poller(queue, manualOptions());
    // The first notification comes from the index scan; the status and job
    // scans of the same cycle still run.
    poller.RegisterWindow(this, [&poller] { poller.requestStop(); });
    ASSERT_TRUE(poller.start());
    poller.stop();
    EXPECT_EQ(poller.cycles(), 1u);
    auto lock = queue.lock();
    EXPECT_EQ(jobA->lstEntries[0].fStatus, 6);
}

TEST_F(PollerTest, FileSystemEventsWakeThePoller) {
    CStatusPoller::Options o = manualOptions();
    o.watchDirectory = true;
    o.settle = 1ms;
    CStatusPoller poller(queue, o);
    ASSERT_TRUE(poller.start());
    ASSERT_TRUE(poller.waitForCycles(1, 60s));
    CMasterStatus m = report(7, 12);
    ASSERT_TRUE(m.writeFile());
    ASSERT_TRUE(poller.waitForCycles(2, 60s));
    poller.stop();
    EXPECT_EQ(jobA->set.lstComputers[0].status.pctComplete, 12);
}

// Another thread rewrites the job and status files (whole, and sometimes
// caught half-written) while the poller merges them and the user-interface
// thread reads under the lock: every merge is whole, and the last state wins.
TEST_F(PollerTest, ConcurrentRewritesStayConsistent) {
    CStatusPoller::Options o;
    o.cycle = 1ms;
    o.watchDirectory = false;
    CStatusPoller poller(queue, o);
    std::atomic<int> notifications{0};
    poller.RegisterWindow(this, [&] { ++notifications; });
    ASSERT_TRUE(poller.start());

    CJob writer;
    writer.dataDir = dir.path();
    ASSERT_TRUE(writer.ReadJobFile(jobA->szFile));
    const std::filesystem::path jobFile = q("0000000A.zqj");
    std::atomic<bool> done{false};
    WorkerReport workerReport;
    std::thread master([&] {
        // Ends the checking loop below however the worker leaves.
        struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag = true; }
        } markDone{done};
        for (int v = 1; v <= 120; ++v) {
            for (CJobIndex& e : writer.lstEntries)
                e.fStatus = std::uint8_t(v % 2 ? 3 : 6);
            for (CComputer& c : writer.set.lstComputers)
                c.status.pctComplete = std::uint8_t(v);
            std::string bytes;
            WORKER_REQUIRE(workerReport, writer.serialize(bytes));
            if (v % 5 == 0) {
                // Written in place in two halves, as a master may do.
                FilePtr f(std::fopen(jobFile.c_str(), "wb"));
                std::fwrite(bytes.data(), 1, bytes.size() / 2, f.get());
                std::fflush(f.get());
                std::this_thread::sleep_for(200us);
                std::fwrite(bytes.data() + bytes.size() / 2, 1, bytes.size() - bytes.size() / 2,
                            f.get());
            } else {
                WORKER_REQUIRE(workerReport, writeFileAtomically(jobFile, bytes));
            }
            CMasterStatus m = report(v % 2 ? 3 : 7, std::uint8_t(v));
            WORKER_REQUIRE(workerReport, m.writeFile());
            std::this_thread::sleep_for(300us);
        }
    });
    int checks = 0;
    while (!done) {
        auto lock = queue.lock();
        // Entries of one merge share one code, and status blocks one figure.
        const std::uint8_t code = jobA->lstEntries[1].fStatus;
        EXPECT_EQ(jobA->lstEntries[2].fStatus, code);
        const std::uint8_t pct = jobA->set.lstComputers[1].status.pctComplete;
        EXPECT_EQ(jobA->set.lstComputers[2].status.pctComplete, pct);
        ++checks;
        lock.unlock();
        std::this_thread::yield();
    }
    master.join();
    ASSERT_FALSE(workerReport.failed()) << workerReport.text();
    poller.stop();
    poller.ForgetKnownFiles();
    poller.pollOnce();
    EXPECT_GT(checks, 0);
    EXPECT_GT(notifications.load(), 0);
    // Status files are merged before job files, so the job file has the last word.
    for (const CJobIndex& e : jobA->lstEntries)
        EXPECT_EQ(e.fStatus, 6);
    for (const CComputer& c : jobA->set.lstComputers)
        EXPECT_EQ(c.status.pctComplete, 120);
    EXPECT_EQ(jobA->set.lstComputers[0].masterStatus().pctTotComplete, 0);
    EXPECT_EQ(jobA->set.lstComputers[0].masterStatus().status.pctComplete, 120);
}

} // namespace
