// Time to clone one image in the virtual lab to 1, 4 and 16 clients through
// the whole pipeline (queue, obrix-master, obrix-client), against a bare
// udp-sender / udp-receiver transfer of the same bytes, in one run: once as
// fast as the lab goes, and once at 100 Mbit/s. The lab's bridge is
// software: it copies every frame for each client on the sending CPU, so
// unlimited, more clients take longer even for the bare transfer; at a link
// rate the machine can carry to all of them, the time shows whether the
// image goes once for everybody. Needs root; runs only with
// OBRIX_LAB_BENCH=1 (about two minutes).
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
std::string command(const std::string& mode, int n, int mbps) {
    return std::string("OBRIX='") + OBRIX_EXE + "' OBRIX_MKIMAGE='" + OBRIX_MKIMAGE_EXE +
           "' OBRIX_MASTER='" + OBRIX_MASTER_EXE + "' OBRIX_CLIENT='" + OBRIX_CLIENT_EXE + "' '" +
           LAB_BENCH_SCRIPT + "' " + mode + " " + std::to_string(n) + " " + std::to_string(mbps) +
           " 2>/dev/null";
}
#else
constexpr bool kBuilt = false;
std::string command(const std::string&, int, int) {
    return {};
}
#endif

// The figures are kept by mode, rate and clients: "pipeline@100/16".
std::string key(const std::string& mode, int mbps, int n) {
    return mode + "@" + std::to_string(mbps) + "/" + std::to_string(n);
}

void clone(benchmark::State& state, const std::string& mode) {
    const int n = static_cast<int>(state.range(0));
    const int mbps = static_cast<int>(state.range(1));
    const char* enabled = std::getenv("OBRIX_LAB_BENCH");
    if (!kBuilt || !enabled || std::string(enabled) != "1") {
        state.SkipWithError(
            "set OBRIX_LAB_BENCH=1 to run the lab benchmark (root, about two minutes)");
        for (auto _ : state) {
        }
        return;
    }
    for (auto _ : state) {
        FILE* p = ::popen(command(mode, n, mbps).c_str(), "r");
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
        g_seconds[key(mode, mbps, n)] = seconds;
    }
    state.counters["clients"] = n;
    state.counters["mbps"] = mbps;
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
    auto get = [](const std::string& k) { return g_seconds.count(k) ? g_seconds[k] : 0.0; };
    bool any = false;
    for (int mbps : {0, 100}) {
        const std::string rate = mbps ? "at 100 Mbit/s" : "unlimited";
        const std::string suffix = mbps ? "_100mbps" : "";
        const double p1 = get(key("pipeline", mbps, 1)), p16 = get(key("pipeline", mbps, 16));
        const double b1 = get(key("bare", mbps, 1)), b16 = get(key("bare", mbps, 16));
        if (p1 > 0 && p16 > 0) {
            any = true;
            state.counters["16_vs_1_clients" + suffix] = p16 / p1;
            std::fprintf(stderr, "%s: pipeline, 16 clients / 1 client: %.2f (goal: at most 1.30)",
                         rate.c_str(), p16 / p1);
            if (b1 > 0 && b16 > 0)
                std::fprintf(stderr, "; bare transfer: %.2f", b16 / b1);
            std::fprintf(stderr, "\n");
        }
        for (int n : {1, 4, 16}) {
            const double bare = get(key("bare", mbps, n));
            const double pipe = get(key("pipeline", mbps, n));
            if (bare > 0 && pipe > 0) {
                any = true;
                state.counters["speed_vs_bare_" + std::to_string(n) + suffix] = bare / pipe;
                std::fprintf(stderr,
                             "%s, %d clients: pipeline %.2f s, bare transfer %.2f s, speed %.2f "
                             "of the bare transfer (goal: at least 0.80)\n",
                             rate.c_str(), n, pipe, bare, bare / pipe);
            }
        }
    }
    if (!any)
        state.SkipWithError("no lab figures in this run");
}

} // namespace

// Arguments: clients, and the rate in Mbit/s (0: as fast as the lab goes).
void labRuns(benchmark::internal::Benchmark* b) {
    for (int n : {1, 4, 16})
        b->Args({n, 0});
    for (int n : {1, 16})
        b->Args({n, 100});
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Bare)->Apply(labRuns);
BENCHMARK(BM_Pipeline)->Apply(labRuns);
BENCHMARK(BM_Ratios)->Iterations(1);
