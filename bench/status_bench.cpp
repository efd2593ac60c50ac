// Live status at scale: how long a master's report takes to reach the
// receivers of a running poller, for a small and the largest job, with and
// without many other files in the queue directory; how much processor time
// an idle poller uses; and how adding computers to a set grows.
//
// The idle measurement lasts OBRIX_IDLE_SECONDS seconds per case (default
// 0.5, so that the quick pass stays short; 30 for the full figure).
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
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace obrix;

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Figures kept for the summary after the runs.
std::map<std::string, double> g_figures;

void addOtherFiles(const std::filesystem::path& queueDir, int count) {
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%08X.%s", 0x10000000 + i, i % 10 ? "zqj" : "zst");
        std::ofstream(queueDir / name) << "x";
    }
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

    CMasterStatus report;
    report.uidJob = job->uid;
    report.uidMaster = job->set.lstComputers[0].uid;
    report.status.bSlave = 0;
    report.status.fStatus = 3;
    for (int i = 1; i < computers; ++i)
        report.lstClients.push_back(job->set.lstComputers[i].uid);
    report.szPath = (disk.dir / "jobqueue" / "00000001.zst").string();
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
        // Written as a master does, whole to a temporary and renamed over
        // (without the console's own flush to disk, which would time the disk).
        const auto t0 = Clock::now();
        {
            ByteWriter w;
            report.write(w);
            const std::string tmp = report.szPath + ".new";
            if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
                std::fwrite(w.buffer().data(), 1, w.size(), f);
                std::fclose(f);
            }
            std::rename(tmp.c_str(), report.szPath.c_str());
        }
        std::unique_lock l(m);
        if (!cv.wait_for(l, std::chrono::seconds(10),
                         [&] { return seen != Clock::time_point{}; })) {
            state.SkipWithError("the receiver was not called within 10 s");
            break;
        }
        const double latency = ms(seen - t0);
        state.SetIterationTime(latency / 1000);
        latencies.push_back(latency);
    }
    probing = false;
    probe.join();
    poller.stop();
    const double held = std::chrono::duration<double, std::milli>(poller.longestLockHold()).count();
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    const double median = latencies[latencies.size() / 2];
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
    return std::chrono::duration<double, std::milli>(*after - *before).count();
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
    Clock::duration total{};
    for (auto _ : state) {
        CSet set;
        set.fCompName = 0x02; // a static range of names
        const auto t0 = Clock::now();
        for (int i = 0; i < n; ++i)
            set.AddComputer(nullptr);
        // and each one found again by its uid, as a status merge does
        for (const CComputer& c : set.lstComputers)
            benchmark::DoNotOptimize(set.findComputer(c.uid));
        total += Clock::now() - t0;
        benchmark::DoNotOptimize(set.lstComputers.size());
    }
    const double per = ms(total) / double(state.iterations());
    state.counters["ms"] = per;
    g_figures["add " + std::to_string(n)] = per;
}

} // namespace

BENCHMARK(StatusLatency)
    ->ArgsProduct({{1000, 32767}, {0, 10000}})
    ->ArgNames({"computers", "other_files"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(IdlePollerCpu)->Iterations(1)->Unit(benchmark::kMillisecond);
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
    const double n = figure("add 16383"), n2 = figure("add 32766");
    if (n > 0 && n2 > 0)
        std::printf("adding computers: %.2f ms for 16,383, %.2f ms for 32,766; 2N/N = %.2f "
                    "(goal: at most 2.5, linear)\n",
                    n, n2, n2 / n);
    benchmark::Shutdown();
    return 0;
}
