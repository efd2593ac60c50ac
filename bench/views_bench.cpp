// The computer list driven as the desktop program drives it, on Qt's
// offscreen platform, at 1,000 and at 32,767 computers: filling it, the
// refresh after one status change, sorting by each column, selecting all and
// deleting a scattered selection. After the runs a table gives the time per
// row at both sizes and how much it grew, so that growth worse than n log n
// shows, with each goal beside its figure.
#include "base/Prompt.h"
#include "base/SettingsStore.h"
#include "document/ZQDoc.h"
#include "model/Set.h"
#include "queue/Job.h"
#include "queue/JobQueue.h"
#include "views/ViewBroadcast.h"
#include "views/ZQListView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>

using namespace obrix;

namespace {

constexpr int kSmall = 1000;
constexpr int kLarge = 32767;

// Answers every question with Yes and shows nothing.
class YesPrompt final : public Prompt {
public:
    void message(std::string_view, Icon) override {}
    Answer ask(std::string_view, Buttons, Icon) override { return Answer::Yes; }
};

const char* const kStatuses[] = {"Waiting", "Sending image", "Finished", "Failed", "Rebooting"};

void addComputers(CSet& set, int count) {
    const int start = int(set.lstComputers.size());
    for (int i = start; i < start + count; ++i) {
        auto c = std::make_unique<CComputer>();
        // Automatic names, in an order the sorts have to change.
        const int n = int((std::uint32_t(i) * 2654435761u) % 1000000u);
        char name[16];
        std::snprintf(name, sizeof name, "PC%06d", n);
        c->szName.assign(name);
        char alias[16];
        std::snprintf(alias, sizeof alias, "Desk %d", (i * 7919) % 5000);
        c->szAlias.assign(alias);
        c->netAddr = IpAddress{{10, std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)}};
        c->status.szStatus.assign(kStatuses[i % 5]);
        set.lstComputers.append(c);
    }
}

// One open set and one job over a copy of it, and the computer list over
// both, shown on the offscreen screen.
struct World {
    QTemporaryDir dir;
    MemorySettingsStore settings;
    YesPrompt prompt;
    CZQDoc doc{settings, prompt};
    LocalViewBroadcast views;
    CJobQueue queue{std::filesystem::path(dir.path().toStdString())};
    std::unique_ptr<CZQListView> view;
    CSet* set = nullptr;
    CJob* job = nullptr;

    explicit World(int computers) {
        auto s = std::make_unique<CSet>();
        s->szName.assign("Hall");
        s->fTcpIp = 2;
        set = s.get();
        doc.sets().append(s);
        addComputers(*set, computers);
        auto j = std::make_unique<CJob>(*set);
        j->BuildEntries();
        j->szFile = "jobqueue\\00000001.zqj";
        job = j.get();
        queue.append(j);

        view = std::make_unique<CZQListView>(&views);
        views.attach(view.get());
        ComputerViewServices cs;
        cs.collection = &doc;
        cs.queue = &queue;
        cs.settings = &settings;
        cs.prompt = &prompt;
        view->setServices(std::move(cs));
        view->resize(800, 600);
        view->show();
        QApplication::processEvents();
    }
    void show(std::uint8_t type, void* data) {
        CZVViewItem item;
        item.SetType(type);
        item.SetData(data);
        const ViewItem plain = item.toViewItem();
        views.UpdateAllViews(nullptr, HINT_CURRENT, &plain);
        QApplication::processEvents();
    }
    void showSet() { show(ITEM_SET, set); }
    void showJob() { show(ITEM_JOB, job); }
    void clickHeader(int column) {
        Q_EMIT view->header()->sectionClicked(column);
        QApplication::processEvents();
    }
    void shuffle(CSet& s, std::mt19937& random) {
        std::vector<std::size_t> order(s.lstComputers.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::shuffle(order.begin(), order.end(), random);
        s.lstComputers.reorder(order);
    }
};

void setRows(benchmark::State& state, int rows) {
    state.counters["rows"] = rows;
    state.SetItemsProcessed(std::int64_t(state.iterations()) * rows);
}

void BM_Fill(benchmark::State& state) {
    const int n = int(state.range(0));
    World w(n);
    for (auto _ : state)
        w.showSet();
    setRows(state, n);
}

// The poller changed one computer's status and recorded it; the list is
// sorted by name, so the row is only redrawn.
void BM_RefreshOneStatus(benchmark::State& state) {
    const int n = int(state.range(0));
    World w(n);
    w.showJob();
    int i = 0;
    for (auto _ : state) {
        {
            auto lock = w.queue.lock();
            CComputer& c = w.job->set.lstComputers[std::size_t(i * 7919 % n)];
            c.status.szStatus.assign(kStatuses[i % 5]);
            c.status.fStatus = std::uint8_t(i % 3);
            w.queue.changes().record(&c);
        }
        w.view->OnStatusChanged(1);
        QApplication::processEvents();
        ++i;
    }
    setRows(state, n);
}

// The same with the list sorted by status, so that the row moves.
void BM_RefreshOneStatusSortedByStatus(benchmark::State& state) {
    const int n = int(state.range(0));
    World w(n);
    w.showJob();
    w.clickHeader(2);
    int i = 0;
    for (auto _ : state) {
        {
            auto lock = w.queue.lock();
            CComputer& c = w.job->set.lstComputers[std::size_t(i * 7919 % n)];
            c.status.szStatus.assign(kStatuses[(i + 2) % 5]);
            w.queue.changes().record(&c);
        }
        w.view->OnStatusChanged(1);
        QApplication::processEvents();
        ++i;
    }
    setRows(state, n);
}

// A click on a column header, from a shuffled list. Columns 0 to 2 of a
// set (name, alias, address) and column 2 of a job (status).
void BM_Sort(benchmark::State& state) {
    const int n = int(state.range(0));
    const int which = int(state.range(1));
    World w(n);
    const bool jobMode = which == 3;
    CSet& shown = jobMode ? w.job->set : *w.set;
    if (jobMode)
        w.showJob();
    else
        w.showSet();
    std::mt19937 random(7);
    for (auto _ : state) {
        state.PauseTiming();
        w.shuffle(shown, random);
        state.ResumeTiming();
        w.clickHeader(jobMode ? 2 : which);
    }
    setRows(state, n);
}

void BM_SelectAll(benchmark::State& state) {
    const int n = int(state.range(0));
    World w(n);
    w.showSet();
    for (auto _ : state) {
        state.PauseTiming();
        w.view->clearSelection();
        QApplication::processEvents();
        state.ResumeTiming();
        w.view->selectAll();
        QApplication::processEvents();
    }
    setRows(state, n);
}

// Every other computer selected, the most scattered selection there is,
// then Delete answered Yes.
void BM_DeleteSelection(benchmark::State& state) {
    const int n = int(state.range(0));
    World w(n);
    for (auto _ : state) {
        state.PauseTiming();
        addComputers(*w.set, n - int(w.set->lstComputers.size()));
        w.showSet();
        QItemSelection half;
        for (int r = 0; r < n; r += 2)
            half.select(w.view->model()->index(r, 0), w.view->model()->index(r, 2));
        w.view->selectionModel()->select(half, QItemSelectionModel::ClearAndSelect);
        QApplication::processEvents();
        state.ResumeTiming();
        w.view->DeleteSelected();
        QApplication::processEvents();
    }
    setRows(state, n);
}

// A key typed in the filter box during a job: the rows narrow to those with
// the text, or widen again as the text is cut back.
void BM_FilterKeystroke(benchmark::State& state) {
    const int n = int(state.range(0));
    World w(n);
    w.showJob();
    const QString texts[] = {QStringLiteral("pc1"), QStringLiteral("pc12"), QStringLiteral("pc1"),
                             QString()};
    int i = 0;
    for (auto _ : state) {
        w.view->setFilterText(texts[i++ % 4]);
        QApplication::processEvents();
    }
    setRows(state, n);
}

BENCHMARK(BM_Fill)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterKeystroke)
    ->Arg(kSmall)
    ->Arg(kLarge)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RefreshOneStatus)
    ->Arg(kSmall)
    ->Arg(kLarge)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RefreshOneStatusSortedByStatus)
    ->Arg(kSmall)
    ->Arg(kLarge)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Sort)
    ->ArgsProduct({{kSmall, kLarge}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SelectAll)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeleteSelection)
    ->Arg(kSmall)
    ->Arg(kLarge)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Seconds per iteration of each run, by its name without the size: the
// median of its repetitions.
std::map<std::string, std::map<int, double>> g_seconds;

class TableReporter : public benchmark::ConsoleReporter {
public:
    // With --benchmark_repetitions the runs of each repetition come, and then
    // their aggregates; with --benchmark_report_aggregates_only only these.
    // The median is taken where it is given, else the last run's time.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (!median && (r.run_type != Run::RT_Iteration || r.iterations == 0))
                continue;
            std::string name = r.run_name.function_name;
            const std::string args = r.run_name.args;
            const auto slash = args.find('/');
            const int rows = std::stoi(args.substr(0, slash));
            if (slash != std::string::npos) {
                static const char* const kSorts[] = {"name", "alias", "address", "status"};
                name += " by " + std::string(kSorts[std::stoi(args.substr(slash + 1)) % 4]);
            }
            const double seconds =
                r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            if (median || !m_medianSeen.count({name, rows}))
                g_seconds[name][rows] = seconds;
            if (median)
                m_medianSeen.insert({name, rows});
        }
    }

private:
    std::set<std::pair<std::string, int>> m_medianSeen;
};

void printTable() {
    // Per-row time may grow by log n / log m between the sizes for an
    // n log n operation.
    const double nlogn = std::log(double(kLarge)) / std::log(double(kSmall));
    std::printf("\nComputer list, time per row at %d and %d computers\n", kSmall, kLarge);
    std::printf("(growth: per-row time at %d over that at %d; for a refresh, total over total)\n",
                kLarge, kSmall);
    std::printf("%-38s %10s %10s %10s %10s %8s  %s\n", "operation", "ms@1000", "us/row", "ms@32767",
                "us/row", "growth", "goal");
    for (const auto& [name, bySize] : g_seconds) {
        const auto small = bySize.find(kSmall);
        const auto large = bySize.find(kLarge);
        if (small == bySize.end() || large == bySize.end())
            continue;
        const double perRowSmall = small->second / kSmall;
        const double perRowLarge = large->second / kLarge;
        const bool constant = name.find("Refresh") != std::string::npos;
        const bool deletion = name.find("Delete") != std::string::npos;
        const bool typing = name.find("Filter") != std::string::npos;
        char goal[96];
        double growth = perRowSmall > 0 ? perRowLarge / perRowSmall : 0;
        if (constant) {
            // One changed row: the growth shown is that of the whole refresh.
            growth = small->second > 0 ? large->second / small->second : 0;
            std::snprintf(goal, sizeof goal, "total under 50 ms at each size (%s)",
                          small->second < 0.05 && large->second < 0.05 ? "met" : "MISSED");
        } else if (typing) {
            // A key typed must not make the console pause.
            std::snprintf(goal, sizeof goal, "per-row growth at most %.2f, under 120 ms (%s)",
                          nlogn, growth <= nlogn && large->second < 0.12 ? "met" : "MISSED");
        } else if (deletion) {
            std::snprintf(goal, sizeof goal, "per-row growth at most %.2f, under 1 s (%s)", nlogn,
                          growth <= nlogn && large->second < 1 ? "met" : "MISSED");
        } else {
            std::snprintf(goal, sizeof goal, "per-row growth at most %.2f (n log n) (%s)", nlogn,
                          growth <= nlogn ? "met" : "MISSED");
        }
        std::printf("%-38s %10.2f %10.3f %10.2f %10.3f %8.2f  %s\n", name.c_str(),
                    small->second * 1e3, perRowSmall * 1e6, large->second * 1e3, perRowLarge * 1e6,
                    growth, goal);
    }
}

} // namespace

int main(int argc, char** argv) {
    // The real widgets, on a screen of their own.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable();
    benchmark::Shutdown();
    return 0;
}
