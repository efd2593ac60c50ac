// Importing a 100,000-line file against a plain read-and-split of the same
// file, and adding a wizard-sized number of computers to a new set.

#include "BenchTiming.h"

#include "base/Prompt.h"
#include "document/Import.h"
#include "model/Set.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

namespace {

using namespace obrix;

constexpr int kLines = 100000;

// Answers every question with Cancel, so no run can wait for a user, and keeps the last message
// for the error text when an import fails.
class QuietPrompt final : public Prompt {
public:
    void message(std::string_view text, Icon) override { last = text; }
    Answer ask(std::string_view, Buttons, Icon) override { return Answer::Cancel; }
    std::string last;
};

std::string importText() {
    // The heading starts with # and must add no computer: the check after the import expects
    // exactly kLines of them.
    std::string text = "# name,alias,user,company,id,address,host,image,T,D,...\r\n";
    char line[512];
    for (int i = 0; i < kLines; ++i) {
        std::snprintf(line, sizeof line,
                      "PC%05d,Desk %d,User %d,Example Ltd,12345-OEM-%07d,10.%d.%d.%d,pc%05d,"
                      "images\\base.img,1,0,255.255.0.0,10.0.0.1,lab.example,10.0.0.2,10.0.0.3,,"
                      ",,0,0,,,,0,1,LAB\r\n",
                      i, i, i, i, (i >> 16) & 255, (i >> 8) & 255, (i & 255) | 1, i);
        text += line;
    }
    return text;
}

// A plain read-and-split as a straightforward program writes it: lines
// with getline, fields copied out at the commas.
std::size_t readAndSplit(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::vector<std::string> fields;
    std::size_t total = 0;
    while (std::getline(in, line)) {
        fields.clear();
        std::size_t pos = 0;
        for (;;) {
            std::size_t comma = line.find(',', pos);
            // npos as the length takes the rest of the line, so the last field is counted too and
            // an empty line gives one empty field.
            fields.emplace_back(line, pos,
                                comma == std::string::npos ? std::string::npos : comma - pos);
            if (comma == std::string::npos)
                break;
            pos = comma + 1;
        }
        total += fields.size();
    }
    return total;
}

// The least work any import must do: read the file in chunks and find its
// lines and fields without copying them.
std::size_t readAndSplitInPlace(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    std::vector<char> chunk(64 * 1024);
    // Holds the start of a line that a chunk cut off. The next newline completes it, it is split
    // from here, and it is emptied so that later lines are again read straight from the chunk.
    // importText ends each line with a newline, so nothing is left over at the end.
    std::string carry;
    std::vector<std::string_view> fields;
    std::size_t total = 0;
    auto split = [&](std::string_view line) {
        fields.clear();
        std::size_t pos = 0;
        for (;;) {
            std::size_t comma = line.find(',', pos);
            // Without a comma the length is npos - pos, still far longer than the line, and substr
            // cuts it to what is there.
            fields.push_back(line.substr(pos, comma - pos));
            if (comma == std::string_view::npos)
                break;
            pos = comma + 1;
        }
        total += fields.size();
    };
    while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), f)) {
        std::string_view buf(chunk.data(), n);
        std::size_t pos = 0;
        for (;;) {
            std::size_t nl = buf.find('\n', pos);
            if (nl == std::string_view::npos) {
                carry.append(buf.substr(pos));
                break;
            }
            if (carry.empty()) {
                split(buf.substr(pos, nl - pos));
            } else {
                carry.append(buf.substr(pos, nl - pos));
                split(carry);
                carry.clear();
            }
            pos = nl + 1;
        }
    }
    std::fclose(f);
    return total;
}

void BM_Import100000Lines(benchmark::State& state) {
    test::TempDir dir;
    dir.write("big.csv", importText());
    const auto path = dir / "big.csv";
    bench::TimeTotal import, plain, inPlace;
    for (auto _ : state) {
        // Both baselines read the same file in the same iteration as the import, so the three
        // totals cover equal numbers of passes and their ratios can be taken directly.
        inPlace.time([&] { benchmark::DoNotOptimize(readAndSplitInPlace(path)); });
        plain.time([&] { benchmark::DoNotOptimize(readAndSplit(path)); });
        CSet set;
        QuietPrompt prompt;
        bool imported = false;
        import.time([&] { imported = ImportFromFile(set, path, prompt);
    });
    if (!imported || set.lstComputers.size() != kLines) {
        state.SkipWithError(("import failed: " + prompt.last).c_str());
        break;
    }
    state.PauseTiming(); // the set's destruction is not part of the import
    { CSet gone = std::move(set); }
    state.ResumeTiming();
}
state.counters["plain_ms"] = plain.millisecondsPer(state);
state.counters["import_ms"] = import.millisecondsPer(state);
state.counters["in_place_ms"] = inPlace.millisecondsPer(state);
// Above 1 means the import takes longer than the plain split: 60 ms against 40 ms gives 1.5.
state.counters["ratio"] = plain.seconds() > 0 ? import.seconds() / plain.seconds() : 0;
state.counters["ratio_in_place"] = inPlace.seconds() > 0 ? import.seconds() / inPlace.seconds() : 0;
} // namespace
BENCHMARK(BM_Import100000Lines)->Unit(benchmark::kMillisecond);

void BM_AddComputers32767(benchmark::State& state) {
    for (auto _ : state) {
        // A new set for each iteration; a kept one would start the second with 32,767 computers
        // already in it.
        CSet set;
        set.fCompName = 2;
        set.fTcpIp = 2;
        set.ipFrom = IpAddress{{10, 0, 0, 1}};
        QuietPrompt prompt;
        set.GenerateNextName();
        for (int i = 0; i < 32767; ++i)
            if (!set.AddComputer(&prompt)) {
                state.SkipWithError("add refused");
                break;
            }
        benchmark::DoNotOptimize(set.lstComputers.size());
        state.PauseTiming();
        { CSet gone = std::move(set); }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddComputers32767)->Unit(benchmark::kMillisecond);

} // namespace
