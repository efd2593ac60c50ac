#include "core/queue/QueueTestData.h"
#include "monitor/MasterStatus.h"
#include "monitor/StatusFiles.h"
#include "monitor/StatusPoller.h"
#include "queue/AddToQueue.h"
#include "queue/JobQueue.h"
#include "queue/QueuePaths.h"
#include "support/ScriptedPrompt.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

using namespace obrix;
using namespace obrix::test;
using namespace std::chrono_literals;

namespace {

class Sim {
public:
    explicit Sim(std::vector<std::string> args) {
        args.insert(args.begin(), OBRIX_MASTER_SIM);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        m_ok = posix_spawn(&m_pid, OBRIX_MASTER_SIM, nullptr, nullptr, argv.data(), environ) == 0;
    }
    ~Sim() {
        if (m_pid > 0 && !m_done) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;
    bool started() const { return m_ok; }
    // The exit code, or -1 when it did not end in time (it is then killed).
    int wait(std::chrono::seconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int st = 0;
            if (::waitpid(m_pid, &st, WNOHANG) == m_pid) {
                m_done = true;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }
    void signal(int sig) { ::kill(m_pid, sig); }

private:
    pid_t m_pid = -1;
    bool m_ok = false;
    bool m_done = false;
};

class MasterSimTest : public ::testing::Test {
protected:
    TempDir dir;
    CJobQueue queue{dir.path()};
    ScriptedPrompt prompt;

    CJob* queueSet(int computers, const char* name) {
        auto set = plainSet(computers, name);
        writeBytes(dir / "base.img", "image");
        set->imgBase.szPath.assign((dir / "base.img").string());
        set->szFile = (dir / (std::string(name) + ".zqs")).string();
        AddToQueueContext ctx{queue, prompt, nullptr, {}, [](CImageRef&) { return true; }, {}};
        auto lock = queue.lock();
        EXPECT_TRUE(AddSetToQueue(*set, ctx));
        return queue.at(queue.size() - 1);
    }

    std::size_t statusFiles() {
        std::size_t n = 0;
        for (auto& e : std::filesystem::directory_iterator(dir / "jobqueue"))
            n += hasExtension(e.path().filename().string(), "zst");
        return n;
    }
};

// The console queues three sets (one held) and follows the stand-in master
// with its poller; afterwards every promise shows in the in-memory queue.
TEST_F(MasterSimTest, WorksThroughTheQueueWhileThePollerFollows) {
    CJob* first = queueSet(3, "First");
    CJob* held = queueSet(2, "Held");
    CJob* third = queueSet(1, "Third"); // its only computer is PC1
    {
        auto lock = queue.lock();
        held->fStatus |= JOB_HELD;
        ASSERT_TRUE(held->WriteJobFile());
    }
    CStatusPoller::Options o;
    o.cycle = 5ms;
    o.watchDirectory = false;
    CStatusPoller poller(queue, o);
    std::atomic<int> notified{0};
    poller.RegisterWindow(this, [&] { ++notified; });
    ASSERT_TRUE(poller.start());

    Sim sim({"-C", dir.path().string(), "--step-ms", "2", "--steps", "3", "--fail", "pc2"});
    ASSERT_TRUE(sim.started());
    ASSERT_EQ(sim.wait(), 0);
    poller.stop();
    poller.ForgetKnownFiles();
    poller.pollOnce();
    EXPECT_GT(notified.load(), 0);
    EXPECT_EQ(statusFiles(), 0u); // removed when done

    auto lock = queue.lock();
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(first->lstEntries[0].fStatus, 6);
    EXPECT_EQ(first->lstEntries[0].bMaster, 1);
    EXPECT_EQ(first->lstEntries[1].fStatus, 0xFF);
    EXPECT_EQ(first->lstEntries[1].bMaster, 0);
    EXPECT_EQ(first->lstEntries[2].fStatus, 6);
    EXPECT_EQ(first->fStatus & (JOB_FAILED | JOB_COMPLETE | JOB_PROCESSING),
              JOB_FAILED | JOB_PROCESSING);
    EXPECT_EQ(first->set.lstComputers[1].status.fStatus, 0xFF);
    EXPECT_EQ(first->set.lstComputers[2].status.szStatus.str(), "Finished");
    EXPECT_EQ(first->set.lstComputers[0].status.bSlave, 0);
    std::set<std::array<std::uint8_t, 6>> nodes;
    for (const CJobIndex& e : first->lstEntries) {
        EXPECT_EQ(e.netAddr, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
        nodes.insert(e.nodeAddr);
    }
    EXPECT_EQ(nodes.size(), 3u);

    EXPECT_EQ(held->fStatus, JOB_READY | JOB_HELD);
    for (const CJobIndex& e : held->lstEntries)
        EXPECT_EQ(e.fStatus, 0);
    EXPECT_EQ(third->fStatus, JOB_READY | JOB_COMPLETE);
    // The header the console wrote is kept.
    EXPECT_EQ(third->szDesc.str(), "Job 3 (Set: Third)");
}

TEST_F(MasterSimTest, ContinueZeroEndsTheJob) {
    CJob* job = queueSet(3, "Abort");
    Sim sim({"-C", dir.path().string(), "--step-ms", "40", "--steps", "20"});
    ASSERT_TRUE(sim.started());
    // Wait for the master's report, then ask for the abort as the console does.
    const auto end = std::chrono::steady_clock::now() + 30s;
    std::filesystem::path file;
    while (file.empty() && std::chrono::steady_clock::now() < end) {
        for (auto& e : std::filesystem::directory_iterator(dir / "jobqueue"))
            if (hasExtension(e.path().filename().string(), "zst"))
                file = e.path();
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_FALSE(file.empty());
    CMasterStatus report(file.string());
    ASSERT_TRUE(report.readFile());
    EXPECT_EQ(report.uidJob, job->uid);
    EXPECT_EQ(report.uidMaster, job->set.lstComputers[0].uid);
    EXPECT_EQ(report.lstClients.size(), 2u);
    CComputer& master = job->set.lstComputers[0];
    master.masterStatus() = report;
    ASSERT_TRUE(RequestAbort(master));
    ASSERT_EQ(sim.wait(), 0);
    EXPECT_EQ(statusFiles(), 0u);

    CJob after;
    after.dataDir = dir.path();
    ASSERT_TRUE(after.ReadJobFile(job->szFile));
    EXPECT_TRUE(after.RecomputeStatus() & JOB_FAILED);
    EXPECT_EQ(after.set.lstComputers[1].status.szStatus.str(), "Job aborted");
}

TEST_F(MasterSimTest, FollowKeepsWatchingUntilStopped) {
    Sim sim({"-C", dir.path().string(), "--step-ms", "1", "--follow"});
    ASSERT_TRUE(sim.started());
    CJob* job = queueSet(2, "Late");
    const auto end = std::chrono::steady_clock::now() + 30s;
    CJob onDisk;
    onDisk.dataDir = dir.path();
    while (std::chrono::steady_clock::now() < end) {
        if (onDisk.ReadJobFile(job->szFile) && (onDisk.RecomputeStatus() & JOB_COMPLETE))
            break;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(onDisk.fStatus & JOB_COMPLETE);
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(), 0);
}

} // namespace
