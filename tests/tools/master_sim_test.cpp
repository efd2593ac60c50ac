#include "core/queue/QueueTestData.h"
#include "monitor/MasterStatus.h"
#include "monitor/StatusFiles.h"
#include "monitor/StatusPoller.h"
#include "queue/AddToQueue.h"
#include "queue/JobQueue.h"
#include "queue/JobViewCommands.h"
#include "queue/QueuePaths.h"
#include "support/ScriptedPrompt.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <random>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

extern char** environ;

using namespace obrix;
using namespace obrix::test;
using namespace std::chrono_literals;

namespace {

// For calls whose messages these tests do not look at.
ScriptedPrompt& quietPrompt() {
    static ScriptedPrompt prompt;
    return prompt;
}

// Owns one run of the program. After a wait that saw the end, m_done keeps the destructor from
// signalling a process id that is already reaped and may belong to another process.
class Sim {
public:
    // With a log file, the program's output goes there.
    explicit Sim(std::vector<std::string> args, const std::filesystem::path& log = {}) {
        // By convention the first argument is the program itself. The pointers are taken only
        // after this insert, since it moves the strings.
        args.insert(args.begin(), OBRIX_MASTER_SIM);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        // posix_spawn finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!log.empty())
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        m_ok = posix_spawn(&m_pid, OBRIX_MASTER_SIM, &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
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
        // The steady clock keeps the limit right when the system time is changed.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int st = 0;
            // WNOHANG returns 0 while the program still runs, so the loop can check the limit
            // every 5 ms. An end by a signal gives -1 too.
            if (::waitpid(m_pid, &st, WNOHANG) == m_pid) {
                m_done = true;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            std::this_thread::sleep_for(5ms);
        }
        // The process is left running here; the destructor kills and reaps it, as m_done is still
        // false.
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
    // Declared before the queue, which is built from its path. Members are destroyed in reverse
    // order, so the directory goes after the queue.
    TempDir dir;
    CJobQueue queue{dir.path()};
    ScriptedPrompt prompt;

    // Queues a set of the given size with an image file that really exists, and returns the new
    // job, which stands last. The pointer leads into the fixture's queue.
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

    // Counts the masters' report files, which are present only while a job is being worked on.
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
        // The lock ends with this block, before the poller starts to work on the same queue. The
        // hold must be on disk as well, because the master reads only the files.
        auto lock = queue.lock();
        held->fStatus |= JOB_HELD;
        ASSERT_TRUE(held->WriteJobFile());
    }
    CStatusPoller::Options o;
    o.cycle = 5ms;
    o.watchDirectory = false;
    CStatusPoller poller(queue, o);
    // Atomic because the callback can run on the poller's thread while the test goes on.
    std::atomic<int> notified{0};
    poller.RegisterWindow(this, [&] { ++notified; });
    ASSERT_TRUE(poller.start());

    // The name is compared without regard to case. With 3 steps the failure comes at step 3 / 2 +
    // 1 = 2 of the first partition.
    Sim sim({"-C", dir.path().string(), "--step-ms", "2", "--steps", "3", "--fail", "pc2"});
    ASSERT_TRUE(sim.started());
    ASSERT_EQ(sim.wait(), 0);
    // The program has ended by now, so one more pass by hand brings in whatever it wrote after the
    // poller's last cycle. Stopping first keeps that pass from running beside the poller's own.
    poller.stop();
    poller.ForgetKnownFiles();
    poller.pollOnce();
    EXPECT_GT(notified.load(), 0);
    EXPECT_EQ(statusFiles(), 0u); // removed when done

    auto lock = queue.lock();
    ASSERT_EQ(queue.size(), 3u);
    // The first computer of a set plays the master. The one named by --fail ends with 0xFF, and
    // the other two still reach 6.
    EXPECT_EQ(first->lstEntries[0].fStatus, 6);
    EXPECT_EQ(first->lstEntries[0].bMaster, 1);
    EXPECT_EQ(first->lstEntries[1].fStatus, 0xFF);
    EXPECT_EQ(first->lstEntries[1].bMaster, 0);
    EXPECT_EQ(first->lstEntries[2].fStatus, 6);
    // One failed computer is enough to keep the whole job from counting as complete.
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
    // The network address is the same for all three computers, but each has a hardware address of
    // its own.
    EXPECT_EQ(nodes.size(), 3u);

    // The held job was passed over without a single status being written, and the job behind it
    // was still done.
    EXPECT_EQ(held->fStatus, JOB_READY | JOB_HELD);
    for (const CJobIndex& e : held->lstEntries)
        EXPECT_EQ(e.fStatus, 0);
    EXPECT_EQ(third->fStatus, JOB_READY | JOB_COMPLETE);
    // The header the console wrote is kept.
    EXPECT_EQ(third->szDesc.str(), "Job 3 (Set: Third)");
}

TEST_F(MasterSimTest, ContinueZeroEndsTheJob) {
    CJob* job = queueSet(3, "Abort");
    // 20 steps of 40 ms take at least 800 ms for a partition, which leaves time to find the report
    // and ask for the abort before the job is done.
    Sim sim({"-C", dir.path().string(), "--step-ms", "40", "--steps", "20"});
    ASSERT_TRUE(sim.started());
    // Wait for the master's report, then ask for the abort as the console does.
    const auto end = std::chrono::steady_clock::now() + 30s;
    // Stays empty until the master publishes its first report, and so serves as the loop's
    // condition.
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
    // Three computers less the master leave two clients.
    EXPECT_EQ(report.lstClients.size(), 2u);
    CComputer& master = job->set.lstComputers[0];
    // RequestAbort is given only the computer, so the report just read has to be stored there
    // first.
    master.masterStatus() = report;
    ASSERT_TRUE(RequestAbort(master));
    ASSERT_EQ(sim.wait(), 0);
    EXPECT_EQ(statusFiles(), 0u);

    // No poller runs in this test, so the outcome is read from the job file and not from the job
    // in memory.
    CJob after;
    after.dataDir = dir.path();
    ASSERT_TRUE(after.ReadJobFile(job->szFile));
    EXPECT_TRUE(after.RecomputeStatus() & JOB_FAILED);
    EXPECT_EQ(after.set.lstComputers[1].status.szStatus.str(), "Job aborted");
}

TEST_F(MasterSimTest, FollowKeepsWatchingUntilStopped) {
    // Started on an empty queue, where a run without --follow would end at once.
    Sim sim({"-C", dir.path().string(), "--step-ms", "1", "--follow"});
    ASSERT_TRUE(sim.started());
    CJob* job = queueSet(2, "Late");
    const auto end = std::chrono::steady_clock::now() + 30s;
    // The job in memory is not refreshed here; this copy is read from the file again in each
    // round.
    CJob onDisk;
    onDisk.dataDir = dir.path();
    while (std::chrono::steady_clock::now() < end) {
        if (onDisk.ReadJobFile(job->szFile) && (onDisk.RecomputeStatus() & JOB_COMPLETE))
            break;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(onDisk.fStatus & JOB_COMPLETE);
    // With --follow the program does not end by itself. It must take the signal as a request to
    // stop and still exit with 0.
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(), 0);
}

// The stand-in master works the queue while another process adds, moves,
// holds, releases, renames and removes jobs, each command on a fresh read
// as the command line does it. Afterwards no job ran twice, every job that
// was not removed is done, and every rename and hold is kept.
TEST_F(MasterSimTest, CommandsWhileTheMasterWorksLoseNothingAndRepeatNothing) {
    const auto log = dir / "master.log";
    Sim sim({"-C", dir.path().string(), "--step-ms", "1", "--steps", "2", "--follow"}, log);
    ASSERT_TRUE(sim.started());

    // The console's process: what it did goes through a pipe as lines of
    // "uid kind text".
    int report[2];
    // The pipe is made after the program was spawned, so the program holds no copy of the write
    // end. Such a copy would keep the read loop below from ever seeing the end.
    ASSERT_EQ(::pipe(report), 0);
    const pid_t console = ::fork();
    ASSERT_GE(console, 0);
    // The child leaves through _exit and never returns from the test. Otherwise its copies of sim
    // and dir would be destroyed, killing the master and removing the directory under the parent.
    if (console == 0) {
        ::close(report[0]);
        // A fixed seed gives the same draws in every run; only the timing against the master
        // differs.
        std::mt19937 rng(7);
        auto set = plainSet(2, "Busy");
        // Called only after a command reported success, so the parent's sets hold just the changes
        // that took effect.
        auto tell = [&](const Uid& uid, const char* kind, const std::string& text) {
            const std::string line = uid.toString() + " " + kind + " " + text + "\n";
            (void)!::write(report[1], line.data(), line.size());
        };
        ScriptedPrompt quiet;
        std::vector<Uid> held;
        // Like the desktop console, it works from a copy in memory that is
        // refreshed now and then, not before every command.
        CJobQueue q(dir.path());
        for (int i = 0; i < 80; ++i) {
            if (i % 15 == 0)
                q.LoadIndex(true);
            // With an empty queue there is nothing to act on, and the switch then falls to case 0,
            // which adds a job. Otherwise two of the six draws add one.
            CJob* job = q.empty() ? nullptr : q.at(rng() % q.size());
            std::vector<CJob*> one{job};
            switch (job ? rng() % 6 : 0) {
            case 0:
            case 1:
                if (CJob* added = addJobForSet(*set, q))
                    tell(added->uid, "added", "");
                break;
            case 2: {
                const Uid uid = job->uid; // the job is gone once removed
                if (job->contentComplete() &&
                    RemoveAskedJobs(q, one, quiet) == RemoveJobsResult::Removed)
                    tell(uid, "removed", "");
                break;
            }
            case 3:
                (rng() % 2 ? MoveJobUp(q, *job) : MoveJobDown(q, *job));
                break;
            case 4: {
                const std::string text = "Renamed " + std::to_string(i);
                if (job->contentComplete() && RenameJob(q, *job, text, quiet))
                    tell(job->uid, "renamed", text);
                break;
            }
            case 5:
                if (job->contentComplete() && HoldJobs(q, one, quietPrompt()))
                    held.push_back(job->uid);
                break;
            }
            // The master, idle, looks at the queue every 100 ms: the commands
            // are spread so that it works between them.
            std::this_thread::sleep_for(std::chrono::milliseconds(2 + rng() % 10));
        }
        // Everything held is released again, so that every job gets done.
        q.LoadIndex(true);
        std::vector<CJob*> all;
        for (CJob& j : q)
            all.push_back(&j);
        ::_exit(ReleaseJobs(q, all, quiet) ? 0 : 1);
    }
    ::close(report[1]);
    std::string told;
    char buf[4096];
    // read returns 0 once the last write end is closed: the parent has just closed its own, and
    // the child's goes with its exit.
    while (true) {
        const auto n = ::read(report[0], buf, sizeof buf);
        if (n <= 0)
            break;
        told.append(buf, std::size_t(n));
    }
    ::close(report[0]);
    int st = 0;
    // Waiting comes after the pipe is drained. The other way round, a child blocked on a full pipe
    // would never exit.
    ASSERT_EQ(::waitpid(console, &st, 0), console);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);

    std::set<std::string> added, removed;
    std::map<std::string, std::string> renamed; // the last name given
    std::istringstream in(told);
    for (std::string uid, kind; in >> uid >> kind;) {
        std::string text;
        // getline takes the rest of the line with the space before it, which is then cut off:
        // "renamed Renamed 12" leaves the text "Renamed 12". For an added or removed job the text
        // is empty.
        std::getline(in, text);
        if (!text.empty())
            text.erase(0, 1);
        if (kind == "added")
            added.insert(uid);
        else if (kind == "removed")
            removed.insert(uid);
        else
            renamed[uid] = text;
    }
    ASSERT_FALSE(added.empty());
    RecordProperty("added", int(added.size()));
    RecordProperty("removed", int(removed.size()));
    RecordProperty("renamed", int(renamed.size()));

    // Wait until the master has done every listed job.
    const auto end = std::chrono::steady_clock::now() + 30s;
    CJobQueue q(dir.path());
    bool allDone = false;
    // The sleep stands at the head so that a failed load, which goes straight to the next round,
    // does not spin. A queue with no jobs left counts as done.
    while (!allDone && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
        if (!q.LoadIndex(true))
            continue;
        allDone = std::all_of(q.begin(), q.end(), [](CJob& j) {
            return j.contentComplete() && (j.RecomputeStatus() & JOB_COMPLETE);
        });
    }
    // The program is stopped before the log is read, so the log is complete by then.
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(), 0);
    EXPECT_TRUE(allDone);

    std::set<std::string> listed;
    for (CJob& j : q) {
        const std::string uid = j.uid.toString();
        listed.insert(uid);
        // The console released every held job at its end, so a hold still set here would be a lost
        // release.
        EXPECT_FALSE(j.fStatus & JOB_HELD) << uid;
        if (auto it = renamed.find(uid); it != renamed.end()) {
            EXPECT_EQ(j.szDesc.str(), it->second) << "a rename was lost";
        }
    }
    // The directory was fresh and only the console added jobs, so each uid it reported must be
    // listed exactly when it was not removed. The comparison of sizes then rules out any job that
    // nobody reported.
    for (const std::string& uid : added)
        EXPECT_EQ(listed.count(uid), removed.count(uid) ? 0u : 1u) << uid;
    EXPECT_EQ(listed.size(), added.size() - removed.size());

    std::map<std::string, int> starts;
    std::istringstream lines(readBytes(log));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("job ", 0) == 0 && line.find("): started") != std::string::npos)
            ++starts[line.substr(4, 16)];
    // Jobs removed later are covered as well: they may have no start line, but not two.
    for (const auto& [uid, n] : starts)
        EXPECT_EQ(n, 1) << "job " << uid << " ran " << n << " times";
    for (const std::string& uid : listed)
        EXPECT_EQ(starts.count(uid), 1u) << uid;
}

} // namespace
