// Saving and loading a wizard-sized set (32,767 computers) against the raw
// cost of writing and reading the same number of bytes with the same sync.

#include "model/Set.h"

#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace obrix;

constexpr int kComputers = 32767;

std::unique_ptr<CSet> bigSet() {
    auto set = std::make_unique<CSet>();
    set->szName.assign("Wizard-sized set");
    for (int i = 0; i < kComputers; ++i) {
        auto c = std::make_unique<CComputer>();
        c->szName.assign("COMPUTER" + std::to_string(i + 1));
        set->lstComputers.append(c);
    }
    return set;
}

double g_setSeconds = 0;
double g_rawSeconds = 0;

void BM_SetSaveLoad(benchmark::State& state) {
    test::TempDir dir;
    auto set = bigSet();
    const auto path = dir / "big.zqs";
    for (auto _ : state) {
        if (!set->save(path))
            state.SkipWithError("save failed");
        CSet back;
        if (!back.load(path))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(back.lstComputers.size());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(std::filesystem::file_size(path)));
}

// One buffered write with the same fsync, then one read of the whole file.
void BM_RawWriteRead(benchmark::State& state) {
    test::TempDir dir;
    auto set = bigSet();
    ByteWriter w;
    set->write(w);
    const std::string bytes = w.take();
    const auto path = dir / "raw.bin";
    std::string back(bytes.size(), '\0');
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fflush(f);
        ::fsync(fileno(f));
        std::fclose(f);
        f = std::fopen(path.c_str(), "rb");
        std::fread(back.data(), 1, back.size(), f);
        std::fclose(f);
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes.size()));
}

} // namespace

BENCHMARK(BM_SetSaveLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawWriteRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the ratio of the two runs after the benchmarks.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // With repetitions the runs are followed by their aggregates: the
            // median is the figure; the mean, deviation and variation are not
            // times to divide.
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type == Run::RT_Aggregate && !median)
                continue;
            if (r.run_type == Run::RT_Iteration && r.repetitions > 1)
                continue;
            if (r.run_name.function_name == "BM_SetSaveLoad")
                g_setSeconds = r.GetAdjustedRealTime();
            if (r.run_name.function_name == "BM_RawWriteRead")
                g_rawSeconds = r.GetAdjustedRealTime();
        }
    }
};

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (g_rawSeconds > 0 && g_setSeconds > 0)
        std::printf("set save+load / raw write+read = %.2f (median of the repetitions when "
                    "repeated; goal: at most 2)\n",
                    g_setSeconds / g_rawSeconds);
    benchmark::Shutdown();
    return 0;
}
