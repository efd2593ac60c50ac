// Time to clone one image in the virtual lab to 1, 4 and 16 clients through
// the whole pipeline (queue, obrix-master, obrix-client), against a bare
// udp-sender / udp-receiver transfer of the same bytes, in one run. Needs
// root; runs only with OBRIX_LAB_BENCH=1 (about a minute).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

std::map<std::string, double> g_seconds;

#if defined(LAB_BENCH_SCRIPT) && defined(OBRIX_EXE) && defined(OBRIX_MKIMAGE_EXE) &&               \
    defined(OBRIX_MASTER_EXE) && defined(OBRIX_CLIENT_EXE)
constexpr bool kBuilt = true;
std::string command(const std::string& mode, int n) {
    return std::string("OBRIX='") + OBRIX_EXE + "' OBRIX_MKIMAGE='" + OBRIX_MKIMAGE_EXE +
           "' OBRIX_MASTER='" + OBRIX_MASTER_EXE + "' OBRIX_CLIENT='" + OBRIX_CLIENT_EXE + "' '" +
           LAB_BENCH_SCRIPT + "' " + mode + " " + std::to_string(n) + " 2>/dev/null";
}
#else
constexpr bool kBuilt = false;
std::string command(const std::string&, int) {
    return {};
}
#endif

void clone(benchmark::State& state, const std::string& mode) {
    const int n = static_cast<int>(state.range(0));
    const char* enabled = std::getenv("OBRIX_LAB_BENCH");
    if (!kBuilt || !enabled || std::string(enabled) != "1") {
        state.SkipWithError(
            "set OBRIX_LAB_BENCH=1 to run the lab benchmark (root, about a minute)");
        for (auto _ : state) {
        }
        return;
    }
    for (auto _ : state) {
        FILE* p = ::popen(command(mode, n).c_str(), "r");
        double seconds = -1;
        if (p) {
            if (std::fscanf(p, "%lf", &seconds) != 1)
                seconds = -1;
            ::pclose(p);
        }
        if (seconds <= 0) {
            state.SkipWithError("the lab run failed (root and udpcast needed)");
            return;
        }
        state.SetIterationTime(seconds);
        g_seconds[mode + std::to_string(n)] = seconds;
    }
    state.counters["clients"] = n;
}

void BM_Bare(benchmark::State& s) {
    clone(s, "bare");
}
void BM_Pipeline(benchmark::State& s) {
    clone(s, "pipeline");
}

// The ratios against the baselines of this run, each with its goal.
void BM_Ratios(benchmark::State& state) {
    for (auto _ : state) {
    }
    auto get = [](const char* k) { return g_seconds.count(k) ? g_seconds[k] : 0.0; };
    const double p1 = get("pipeline1"), p16 = get("pipeline16");
    if (p1 <= 0 || p16 <= 0) {
        state.SkipWithError("no lab figures in this run");
        return;
    }
    state.counters["16_vs_1_clients"] = p16 / p1;
    std::fprintf(stderr, "pipeline, 16 clients / 1 client: %.2f (goal: at most 1.30)\n", p16 / p1);
    for (const char* n : {"1", "4", "16"}) {
        const double bare = get((std::string("bare") + n).c_str());
        const double pipe = get((std::string("pipeline") + n).c_str());
        if (bare > 0 && pipe > 0) {
            state.counters[std::string("speed_vs_bare_") + n] = bare / pipe;
            std::fprintf(stderr,
                         "%s clients: pipeline %.2f s, bare transfer %.2f s, speed %.2f of the "
                         "bare transfer (goal: at least 0.80)\n",
                         n, pipe, bare, bare / pipe);
        }
    }
}

} // namespace

BENCHMARK(BM_Bare)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Iterations(1)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_Pipeline)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ratios)->Iterations(1);
