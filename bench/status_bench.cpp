// Live status at scale: how long a master's report takes to reach the
// receivers of a running poller, for a small and the largest job, with and
// without many other files in the queue directory; how much processor time
// an idle poller uses; and how adding computers to a set grows.
//
// The idle measurement lasts OBRIX_IDLE_SECONDS seconds per case (default
// 0.5, so that the quick pass stays short; 30 for the full figure).
#include "BenchTiming.h"

#include "base/WholeFile.h"
#include "model/Set.h"
#include "monitor/MasterStatus.h"
#include "monitor/StatusPoller.h"
#include "queue/Job.h"
#include "queue/JobQueue.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace obrix;

namespace {

using Clock = bench::Clock;
using bench::milliseconds;

// Figures kept for the summary after the runs.
std::map<std::string, double> g_figures;

void addOtherFiles(const std::filesystem::path& queueDir, int count) {
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%08X.%s", 0x10000000 + i, i % 10 ? "zqj" : "zst");
        std::ofstream(queueDir / name) << "x";
    }
}

// A master's report written as a master writes it, whole to a temporary
// renamed over the file (without the console's own flush to disk, which
// would time the disk).
void writeAsAMasterDoes(const CMasterStatus& report) {
    ByteWriter w;
    report.write(w);
    const std::string tmp = report.szPath + ".new";
    if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
        std::fwrite(w.buffer().data(), 1, w.size(), f);
        std::fclose(f);
    }
    std::rename(tmp.c_str(), report.szPath.c_str());
}

// A queue directory holding one job of `computers` computers.
struct JobOnDisk {
    test::TempDir dir;
    std::unique_ptr<CJobQueue> queue;
    CJob* job = nullptr;
    JobOnDisk(int computers, int otherFiles) {
        queue = std::make_unique<CJobQueue>(dir.path());
        CSet set;
        set.szName.assign("Bench");
        for (int c = 0; c < computers; ++c) {
            auto pc = std::make_unique<CComputer>();
            pc->szName.assign("PC" + std::to_string(c));
            pc->status.reset();
            set.lstComputers.append(pc);
        }
        auto j = std::make_unique<CJob>(set);
        job = j.get();
        queue->append(j);
        job->WriteJobFile("jobqueue\\0000000A.zqj");
        job->WriteJobFile();
        queue->SaveIndex(false);
        addOtherFiles(dir / "jobqueue", otherFiles);
    }
    // The report of the job's first computer as its master, serving the
    // others.
    CMasterStatus masterReport() const {
        CMasterStatus report;
        report.uidJob = job->uid;
        report.uidMaster = job->set.lstComputers[0].uid;
        report.status.bSlave = 0;
        report.status.fStatus = 3;
        for (std::size_t i = 1; i < job->set.lstComputers.size(); ++i)
            report.lstClients.push_back(job->set.lstComputers[i].uid);
        report.szPath = (dir / "jobqueue" / "00000001.zst").string();
        return report;
    }
};

// Master writes a status file -> the poller has merged it and called its
// receiver. Arguments: computers, other files in the queue directory.
void StatusLatency(benchmark::State& state) {
    const int computers = int(state.range(0));
    const int others = int(state.range(1));
    JobOnDisk disk(computers, others);
    CStatusPoller::Options po;
    po.lowPriority = std::getenv("OBRIX_NORMAL_PRIORITY") == nullptr;
    CStatusPoller poller(*disk.queue, po); // as the console runs it
    std::mutex m;
    std::condition_variable cv;
    int wanted = -1;
    Clock::time_point seen{};
    CJob* job = disk.job;
    poller.RegisterWindow(&m, [&] {
        // The merge is done when the receiver runs: look at the result.
        int pct = -1;
        {
            auto lock = disk.queue->lock();
            pct = job->set.lstComputers[computers - 1].status.pctComplete;
        }
        std::lock_guard l(m);
        if (pct == wanted && seen == Clock::time_point{}) {
            seen = Clock::now();
            cv.notify_all();
        }
    });
    poller.start();
    poller.waitForCycles(1, std::chrono::seconds(60));

    // A reader that takes the job queue lock as the views' paint does, to
    // find the longest the poller keeps it.
    std::atomic<bool> probing{true};
    std::atomic<std::int64_t> longestWaitNs{0};
    std::thread probe([&] {
        while (probing) {
            const auto t0 = Clock::now();
            { auto lock = disk.queue->lock(); }
            const auto waited = std::chrono::nanoseconds(Clock::now() - t0).count();
            if (waited > longestWaitNs)
                longestWaitNs = waited;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    CMasterStatus report = disk.masterReport();
    std::vector<double> latencies;
    int pct = 0;
    for (auto _ : state) {
        pct = pct % 100 + 1;
        {
            std::lock_guard l(m);
            wanted = pct;
            seen = {};
        }
        report.status.pctComplete = std::uint8_t(pct);
        const auto t0 = Clock::now();
        writeAsAMasterDoes(report);
        std::unique_lock l(m);
        if (!cv.wait_for(l, std::chrono::seconds(10),
                         [&] { return seen != Clock::time_point{}; })) {
            state.SkipWithError("the receiver was not called within 10 s");
            break;
        }
        const double latency = milliseconds(seen - t0);
        state.SetIterationTime(latency / 1000);
        latencies.push_back(latency);
    }
    probing = false;
    probe.join();
    poller.stop();
    const double held = milliseconds(poller.longestLockHold());
    if (latencies.empty())
        return;
    const double median = bench::median(latencies);
    state.counters["latency_ms"] = median;
    state.counters["longest_lock_hold_ms"] = held;
    state.counters["longest_lock_wait_ms"] = double(longestWaitNs.load()) / 1e6;
    const std::string key = std::to_string(computers) + "/" + std::to_string(others);
    g_figures["latency " + key] = median;
    g_figures["hold " + key] = held;
    g_figures["wait " + key] = double(longestWaitNs.load()) / 1e6;
}

// Processor time of an idle poller thread over the configured time, with
// the queue directory holding `files` unchanged files.
double idleCpuMs(int files, double seconds) {
    test::TempDir dir;
    CJobQueue queue(dir.path());
    addOtherFiles(dir / "jobqueue", files);
    CStatusPoller poller(queue);
    poller.start();
    poller.waitForCycles(1, std::chrono::seconds(60));
    // Let the first scan's settling pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto before = poller.threadCpuTime();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto after = poller.threadCpuTime();
    poller.stop();
    if (!before || !after)
        return -1;
    return milliseconds(*after - *before);
}

double idleSeconds() {
    if (const char* s = std::getenv("OBRIX_IDLE_SECONDS")) {
        const double v = std::atof(s);
        if (v > 0)
            return v;
    }
    return 0.5;
}

void IdlePollerCpu(benchmark::State& state) {
    const double seconds = idleSeconds();
    for (auto _ : state) {
        const double busy = idleCpuMs(10000, seconds);
        const double empty = idleCpuMs(0, seconds);
        state.counters["cpu_ms_10000_files"] = busy;
        state.counters["cpu_ms_empty"] = empty;
        g_figures["idle busy"] = busy;
        g_figures["idle empty"] = empty;
        g_figures["idle seconds"] = seconds;
    }
}

// Adding computers one by one to a set, named and addressed as the set's
// rules say: the time for N.
void AddComputers(benchmark::State& state) {
    const int n = int(state.range(0));
    bench::TimeTotal total;
    for (auto _ : state) {
        CSet set;
        set.fCompName = 0x02; // a static range of names
        total.time([&] {
            for (int i = 0; i < n; ++i)
                set.AddComputer(nullptr);
            // and each one found again by its uid, as a status merge does
            for (const CComputer& c : set.lstComputers)
                benchmark::DoNotOptimize(set.findComputer(c.uid));
        });
        benchmark::DoNotOptimize(set.lstComputers.size());
    }
    const double per = total.millisecondsPer(state);
    state.counters["ms"] = per;
    g_figures["add " + std::to_string(n)] = per;
}

// The master's status write with 10,000 other files in the queue
// directory against the same write in a directory of its own, in turns.
void StatusWriteAmongManyFiles(benchmark::State& state) {
    test::TempDir crowded, alone;
    addOtherFiles(crowded.path(), 10000);
    CMasterStatus report;
    report.lstClients.resize(10);
    ByteWriter w;
    report.write(w);
    const std::string bytes = w.take();
    bench::TimeTotal inCrowd, inEmpty, scans;
    for (auto _ : state) {
        // What each write in the crowded directory paid before writes
        // scanned at most once a minute: one scan for stale temporaries.
        scans.time([&] { benchmark::DoNotOptimize(removeStaleTemporaries(crowded.path())); });
        inCrowd.time([&] {
            benchmark::DoNotOptimize(writeSharedFileAtomically(crowded / "00000001.zst", bytes));
        });
        inEmpty.time([&] {
            benchmark::DoNotOptimize(writeSharedFileAtomically(alone / "00000001.zst", bytes));
        });
    }
    const double crowdMs = inCrowd.millisecondsPer(state);
    const double emptyMs = inEmpty.millisecondsPer(state);
    state.counters["crowded_ms"] = crowdMs;
    state.counters["alone_ms"] = emptyMs;
    state.counters["ratio"] = crowdMs / emptyMs;
    state.counters["scan_ms"] = scans.millisecondsPer(state);
    g_figures["write scan"] = scans.millisecondsPer(state);
    g_figures["write crowded"] = crowdMs;
    g_figures["write alone"] = emptyMs;
}

#ifdef OBRIX_EXE
// A running `obrix status --watch` whose output this process reads: the
// time at which each output line was complete.
class WatchProcess {
public:
    WatchProcess(const char* exe, const std::filesystem::path& dir, const char* form) {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            if (::chdir(dir.c_str()) == 0)
                ::execl(exe, exe, "status", "--watch", form, nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        m_fd = fds[0];
        m_reader = std::thread([this] { readLines(); });
    }
    ~WatchProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_reader.joinable())
            m_reader.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Waits for output line number `n` (from 1): when it was complete.
    std::optional<Clock::time_point> line(std::size_t n, std::chrono::seconds limit) {
        std::unique_lock l(m_mutex);
        if (!m_seen.wait_for(l, limit, [&] { return m_lines.size() >= n; }))
            return std::nullopt;
        return m_lines[n - 1];
    }
    std::size_t lines() {
        std::lock_guard l(m_mutex);
        return m_lines.size();
    }
    bool running() const { return m_fd >= 0; }

private:
    void readLines() {
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
            if (n <= 0)
                return;
            const auto now = Clock::now();
            std::lock_guard l(m_mutex);
            const char* p = buffer.data();
            const char* end = p + n;
            while ((p = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p))))) {
                m_lines.push_back(now);
                ++p;
            }
            m_seen.notify_all();
        }
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_seen;
    std::vector<Clock::time_point> m_lines;
};

// A master report changes every computer of a job: the time until the
// watching command has printed the change, with the program named by
// OBRIX_BASELINE_EXE (an earlier build) measured in the same run for a
// ratio when it is set.
void WatchLatency(benchmark::State& state, const char* exe, const char* key, const char* form) {
    const int computers = int(state.range(0));
    JobOnDisk disk(computers, 0);
    CMasterStatus report = disk.masterReport();
    WatchProcess watch(exe, disk.dir.path(), form);
    if (!watch.running() || !watch.line(1, std::chrono::seconds(120))) {
        state.SkipWithError("the watch printed nothing");
        return;
    }
    // The watch prints at most one document every 250 ms: each change comes
    // later than that after the one before, so this times how soon a change
    // shows, not the pacing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<double> latencies;
    int pct = 0;
    for (auto _ : state) {
        pct = pct % 100 + 1;
        report.status.pctComplete = std::uint8_t(pct);
        const std::size_t before = watch.lines();
        const auto t0 = Clock::now();
        writeAsAMasterDoes(report);
        const auto seen = watch.line(before + 1, std::chrono::seconds(60));
        if (!seen) {
            state.SkipWithError("the change was not printed within 60 s");
            return;
        }
        // A JSON Lines watch prints a line per computer: the last one counts.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto last = *watch.line(watch.lines(), std::chrono::seconds(1));
        const double latency = milliseconds(last - t0);
        state.SetIterationTime(latency / 1000);
        latencies.push_back(latency);
    }
    const double median = bench::median(latencies);
    state.counters["median_ms"] = median;
    g_figures[std::string("watch ") + key + " " + std::to_string(computers)] = median;
}

// A master that rewrites its report every millisecond for a second: how
// many documents the watch prints meanwhile (it takes changes together and
// prints at most four a second), against the program named by
// OBRIX_BASELINE_EXE when it is set.
void WatchDocuments(benchmark::State& state, const char* exe, const char* key) {
    JobOnDisk disk(int(state.range(0)), 0);
    CMasterStatus report = disk.masterReport();
    WatchProcess watch(exe, disk.dir.path(), "--json");
    if (!watch.running() || !watch.line(1, std::chrono::seconds(120))) {
        state.SkipWithError("the watch printed nothing");
        return;
    }
    double perSecond = 0;
    for (auto _ : state) {
        const std::size_t before = watch.lines();
        int pct = 0;
        const double took = bench::seconds(bench::timeOf([&] {
            const auto end = Clock::now() + std::chrono::seconds(1);
            while (Clock::now() < end) {
                pct = pct % 100 + 1;
                report.status.pctComplete = std::uint8_t(pct);
                writeAsAMasterDoes(report);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }));
        // The last change is printed within the watch's gap.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        perSecond = double(watch.lines() - before) / took;
    }
    state.counters["documents_per_s"] = perSecond;
    g_figures[std::string("documents ") + key] = perSecond;
}

void WatchDocumentsNow(benchmark::State& state) {
    WatchDocuments(state, OBRIX_EXE, "now");
}
void WatchDocumentsBaseline(benchmark::State& state) {
    const char* exe = std::getenv("OBRIX_BASELINE_EXE");
    if (!exe) {
        state.SkipWithError("OBRIX_BASELINE_EXE is not set");
        for (auto _ : state) {
        }
        return;
    }
    WatchDocuments(state, exe, "baseline");
}

void WatchLatencyNow(benchmark::State& state) {
    WatchLatency(state, OBRIX_EXE, "json", "--json");
}
void WatchLinesLatencyNow(benchmark::State& state) {
    WatchLatency(state, OBRIX_EXE, "lines", "--json-lines");
}
void WatchLatencyBaseline(benchmark::State& state) {
    const char* exe = std::getenv("OBRIX_BASELINE_EXE");
    if (!exe) {
        state.SkipWithError("OBRIX_BASELINE_EXE is not set");
        for (auto _ : state) {
        }
        return;
    }
    WatchLatency(state, exe, "baseline", "--json");
}
#endif

} // namespace

BENCHMARK(StatusLatency)
    ->ArgsProduct({{1000, 32767}, {0, 10000}})
    ->ArgNames({"computers", "other_files"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(IdlePollerCpu)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(StatusWriteAmongManyFiles)->Iterations(200)->Unit(benchmark::kMillisecond);
#ifdef OBRIX_EXE
BENCHMARK(WatchLatencyNow)
    ->Arg(1000)
    ->Arg(32767)
    ->ArgName("computers")
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(WatchLinesLatencyNow)
    ->Arg(32767)
    ->ArgName("computers")
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(WatchDocumentsNow)
    ->Arg(1000)
    ->ArgName("computers")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(WatchDocumentsBaseline)
    ->Arg(1000)
    ->ArgName("computers")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(WatchLatencyBaseline)
    ->Arg(1000)
    ->Arg(32767)
    ->ArgName("computers")
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(AddComputers)->Arg(16383)->Arg(32766)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    auto figure = [](const std::string& key) {
        auto it = g_figures.find(key);
        return it == g_figures.end() ? -1.0 : it->second;
    };
    for (const char* others : {"0", "10000"}) {
        const double small = figure(std::string("latency 1000/") + others);
        const double large = figure(std::string("latency 32767/") + others);
        if (small < 0 || large < 0)
            continue;
        std::printf("status latency, %s other files: %.2f ms at 1,000 computers, %.2f ms at "
                    "32,767 (goal: under 50 ms), ratio %.2f\n",
                    others, small, large, large / small);
        std::printf("  longest hold of the job queue lock by a merge: %.2f ms at 1,000, %.2f ms "
                    "at 32,767 (goal: a few ms); longest wait of a reader: %.2f ms, %.2f ms\n",
                    figure(std::string("hold 1000/") + others),
                    figure(std::string("hold 32767/") + others),
                    figure(std::string("wait 1000/") + others),
                    figure(std::string("wait 32767/") + others));
    }
    const double busy = figure("idle busy"), empty = figure("idle empty");
    const double secs = figure("idle seconds");
    if (busy >= 0 && empty >= 0 && secs > 0) {
        // Below a tenth of a millisecond the thread's clock says little.
        const double floor = 0.1;
        std::printf("idle poller over %.1f s: %.3f ms of processor time with 10,000 unchanged "
                    "files (%.4f %% of a core), %.3f ms with an empty queue; ratio %.2f "
                    "(each counted as at least %.1f ms; goal: no measurable time, at most "
                    "0.1 %% of a core)\n",
                    secs, busy, busy / (secs * 10), empty,
                    std::max(busy, floor) / std::max(empty, floor), floor);
    }
    const double crowd = figure("write crowded"), alone = figure("write alone");
    if (crowd > 0 && alone > 0)
        std::printf("master status write: %.3f ms with 10,000 other files, %.3f ms alone; "
                    "ratio %.2f (goal: near 1); a scan for stale temporaries, which every "
                    "write made before, takes %.3f ms there\n",
                    crowd, alone, crowd / alone, figure("write scan"));
    for (const char* size : {"1000", "32767"}) {
        const double now = figure(std::string("watch json ") + size);
        const double base = figure(std::string("watch baseline ") + size);
        if (now > 0)
            std::printf("status --watch --json at %s computers: %.1f ms per change (goal: under "
                        "50 ms)",
                        size, now);
        if (now > 0 && base > 0)
            std::printf("; baseline %.1f ms, ratio %.2f", base, now / base);
        if (now > 0)
            std::printf("\n");
    }
    if (figure("documents now") >= 0) {
        std::printf("status --watch --json under a report every millisecond: %.1f documents a "
                    "second (goal: at most 4)",
                    figure("documents now"));
        if (figure("documents baseline") > 0)
            std::printf("; baseline %.1f, ratio %.2f", figure("documents baseline"),
                        figure("documents now") / figure("documents baseline"));
        std::printf("\n");
    }
    if (figure("watch lines 32767") > 0)
        std::printf("status --watch --json-lines at 32767 computers: %.1f ms per change\n",
                    figure("watch lines 32767"));
    const double n = figure("add 16383"), n2 = figure("add 32766");
    if (n > 0 && n2 > 0)
        std::printf("adding computers: %.2f ms for 16,383, %.2f ms for 32,766; 2N/N = %.2f "
                    "(goal: at most 2.5, linear)\n",
                    n, n2, n2 / n);
    benchmark::Shutdown();
    return 0;
}
