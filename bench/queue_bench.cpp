// How the queue's readers compare with the bare file-system work beneath
// them: loading the index with its job files against reading the same files
// raw, and an idle poller cycle against a bare listing with one status call
// per file. Each benchmark times both sides in the same run and reports the
// ratio, with its goal beside it (goal_ratio).
#include "BenchTiming.h"

#include "monitor/StatusPoller.h"
#include "queue/Job.h"
#include "queue/JobQueue.h"
#include "queue/QueuePaths.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>

using namespace obrix;

namespace {

using bench::seconds;

// The time of both sides of each load benchmark over all its runs, for the
// summary printed after them.
struct LoadFigures {
    double load = 0;
    double raw = 0;
    double goal = 0;
};
std::map<std::string, LoadFigures> g_loads;

struct QueueOnDisk {
    test::TempDir dir;
    // `jobs` job files of `computers` computers each, listed `listings`
    // times over in the index. The files are written plainly (not synced):
    // only their content matters here.
    QueueOnDisk(int jobs, int computers, int listings = 1) {
        CJobQueue queue(dir.path());
        CSet set;
        set.szName.assign("Bench");
        for (int c = 0; c < computers; ++c) {
            auto pc = std::make_unique<CComputer>();
            pc->szName.assign("PC" + std::to_string(c));
            set.lstComputers.append(pc);
        }
        for (int j = 0; j < jobs; ++j) {
            auto job = std::make_unique<CJob>(set);
            char name[32];
            std::snprintf(name, sizeof name, "jobqueue\\%08X.zqj", j + 1);
            job->szFile = name;
            job->BuildEntries();
            std::string bytes;
            job->serialize(bytes);
            std::ofstream(*queueFilePath(dir.path(), name), std::ios::binary) << bytes;
            queue.append(std::move(job));
        }
        std::string index;
        for (int l = 0; l < listings; ++l)
            for (const CJob& j : queue)
                index += j.szFile + "\r\n";
        std::ofstream(indexPath(dir.path()), std::ios::binary) << index;
    }
};

std::size_t rawRead(const std::filesystem::path& dataDir) {
    std::ifstream index(indexPath(dataDir), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(index)), {});
    std::size_t total = text.size();
    for (const std::string& line : parseIndexLines(text)) {
        std::FILE* f = std::fopen(queueFilePath(dataDir, line)->c_str(), "rb");
        if (!f)
            continue;
        struct stat st {};
        ::fstat(fileno(f), &st);
        std::string data(std::size_t(st.st_size), '\0');
        total += std::fread(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    return total;
}

// Loads the index with its job files and reads the same files raw, in
// turns; the jobs of the previous load are freed outside the timed part,
// as a fresh queue would be loaded.
void loadAgainstRawRead(benchmark::State& state, const QueueOnDisk& disk, double goal,
                        const std::string& what) {
    bench::TimeTotal load, raw;
    std::size_t jobs = 0;
    for (auto _ : state) {
        auto queue = std::make_unique<CJobQueue>(disk.dir.path(), false);
        load.time([&] { benchmark::DoNotOptimize(queue->LoadIndex(true)); });
        raw.time([&] { benchmark::DoNotOptimize(rawRead(disk.dir.path())); });
        jobs = queue->size();
        queue.reset();
    }
    state.counters["jobs"] = double(jobs);
    state.counters["load_s"] = load.secondsPer(state);
    state.counters["raw_s"] = raw.secondsPer(state);
    state.counters["ratio"] = load.seconds() / raw.seconds();
    state.counters["goal_ratio"] = goal; // the ratio should be at most this
    LoadFigures& f = g_loads[what];
    f.load += load.seconds();
    f.raw += raw.seconds();
    f.goal = goal;
}

void LoadIndexAgainstRawRead(benchmark::State& state) {
    static QueueOnDisk disk(1000, 100);
    loadAgainstRawRead(state, disk, 2.0, "index load, 1,000 jobs x 100 computers");
}
BENCHMARK(LoadIndexAgainstRawRead)->Unit(benchmark::kMillisecond);

// An index of 200,000 lines (2,000 small job files, each listed 100 times):
// the load must stay linear in the number of lines.
void LoadIndex200kLinesAgainstRawRead(benchmark::State& state) {
    static QueueOnDisk disk(2000, 1, 100);
    loadAgainstRawRead(state, disk, 3.0, "index load, 200,000 lines");
}
BENCHMARK(LoadIndex200kLinesAgainstRawRead)->Unit(benchmark::kMillisecond);

std::size_t bareListing(const std::filesystem::path& dir) {
    std::size_t n = 0;
    DIR* d = ::opendir(dir.c_str());
    while (const dirent* e = ::readdir(d)) {
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0)
            n += std::size_t(st.st_size > 0);
    }
    ::closedir(d);
    return n;
}

void IdlePollerCycleAgainstBareListing(benchmark::State& state) {
    static test::TempDir dir;
    static bool made = false;
    if (!made) {
        std::filesystem::create_directories(dir / "jobqueue");
        for (int i = 0; i < 10000; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%08X.%s", i + 1, i % 10 ? "zqj" : "zst");
            std::ofstream(dir / "jobqueue" / name) << "x";
        }
        made = true;
    }
    CJobQueue queue(dir.path(), false);
    CStatusPoller::Options o;
    o.watchDirectory = false;
    CStatusPoller poller(queue, o);
    poller.pollOnce(); // every file is known from now on
    bench::TimeTotal cycle, bare;
    for (auto _ : state) {
        cycle.time([&] { poller.pollOnce(); });
        bare.time([&] { benchmark::DoNotOptimize(bareListing(dir / "jobqueue")); });
    }
    state.counters["cycle_s"] = cycle.secondsPer(state);
    state.counters["bare_s"] = bare.secondsPer(state);
    state.counters["ratio"] = cycle.seconds() / bare.seconds(); // goal: at most 1.5
}
BENCHMARK(IdlePollerCycleAgainstBareListing)->Unit(benchmark::kMillisecond);

#ifdef OBRIX_EXE
// An index of `lines` lines naming job files that do not exist.
struct DanglingIndex {
    test::TempDir dir;
    explicit DanglingIndex(int lines) {
        std::filesystem::create_directories(dir / "jobqueue");
        std::string index;
        for (int l = 0; l < lines; ++l) {
            char name[32];
            std::snprintf(name, sizeof name, "jobqueue\\%08X.zqj", l + 1);
            index += name;
            index += "\r\n";
        }
        std::ofstream(indexPath(dir.path()), std::ios::binary) << index;
    }
};

double timedCommand(const DanglingIndex& index, const char* args) {
    const std::string command =
        "cd '" + index.dir.path().string() + "' && '" OBRIX_EXE "' " + args + " >/dev/null";
    int code = 0;
    const double took = seconds(bench::timeOf([&] { code = std::system(command.c_str()); }));
    return code == 0 ? took : -1;
}

// `obrix queue list` and `obrix status` on 200,000 index lines against ten
// times the same on 20,000: linear commands give a ratio near 1.
void CommandOn200kLinesAgainstTenTimes20k(benchmark::State& state, const char* args) {
    static DanglingIndex small(20000);
    static DanglingIndex large(200000);
    double big = 0, tenSmall = 0;
    for (auto _ : state) {
        const double b = timedCommand(large, args);
        const double t = timedCommand(small, args);
        if (b < 0 || t < 0) {
            state.SkipWithError("the command failed");
            return;
        }
        big += b;
        tenSmall += 10 * t;
    }
    state.counters["large_s"] = big / double(state.iterations());
    state.counters["small_s"] = tenSmall / 10 / double(state.iterations());
    state.counters["ratio"] = big / tenSmall;
    state.counters["goal_ratio"] = 1.5;
}
BENCHMARK_CAPTURE(CommandOn200kLinesAgainstTenTimes20k, queue_list, "queue list")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(CommandOn200kLinesAgainstTenTimes20k, queue_list_json, "queue list --json")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(CommandOn200kLinesAgainstTenTimes20k, status, "status")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
#endif

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& [what, f] : g_loads)
        if (f.raw > 0)
            std::printf("%s: %.2f times the raw read of the same files (goal: at most %.1f, %s)\n",
                        what.c_str(), f.load / f.raw, f.goal,
                        f.load / f.raw <= f.goal ? "met" : "not met");
    benchmark::Shutdown();
    return 0;
}
