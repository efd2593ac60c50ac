// status [--watch] and abort.

#include "CliContext.h"
#include "JobArgs.h"
#include "JsonRecords.h"

#include "monitor/StatusFiles.h"
#include "monitor/StatusPoller.h"
#include "queue/JobIndex.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>

namespace obrix::cli {

namespace {

// The current-status dialog's question before it asks the master to abort.

std::atomic<bool> g_statusInterrupted{false};
extern "C" void onInterrupt(int) {
    g_statusInterrupted = true;
}

// A computer the master reports for: its status block says master and a
// report of the job has been merged into it.
bool isReportingMaster(const CComputer& c, const CJob& job) {
    return c.status.bSlave == 0 && !c.masterStatus().szPath.empty() &&
           c.masterStatus().uidJob == job.uid;
}

nlohmann::ordered_json statusJson(CJobQueue& q) {
    auto lock = q.lock();
    auto jobs = nlohmann::ordered_json::array();
    std::size_t position = 0;
    for (CJob& job : q) {
        ++position;
        job.RecomputeStatus();
        auto computers = nlohmann::ordered_json::array();
        for (const CComputer& c : job.set.lstComputers) {
            nlohmann::ordered_json cj{{"uid", c.uid.toString()},
                                      {"szName", text(c.szName)},
                                      {"szAlias", text(c.szAlias)},
                                      {"status", toJson(c.status)}};
            if (const CJobIndex* e = job.findEntry(c.uid))
                cj["entry"] = toJson(*e);
            if (isReportingMaster(c, job))
                cj["masterStatus"] = toJson(c.masterStatus());
            computers.push_back(cj);
        }
        jobs.push_back(nlohmann::ordered_json{{"position", position},
                                              {"szFile", latin1ToUtf8(job.szFile)},
                                              {"uid", job.uid.toString()},
                                              {"szDesc", text(job.szDesc)},
                                              {"fStatus", job.fStatus},
                                              {"flags", jobFlags(job)},
                                              {"computers", computers}});
    }
    return jobs;
}

std::string statusText(CJobQueue& q) {
    auto lock = q.lock();
    std::string out;
    std::size_t position = 0;
    for (CJob& job : q) {
        job.RecomputeStatus();
        out += fmt::format("{}  {}  {}  {}\n", ++position, text(job.szDesc), jobFlags(job),
                           job.szFile);
        for (const CComputer& c : job.set.lstComputers) {
            out += fmt::format("    {:<15}  {:<15}  {:<6}  {:>3}%  {:3}  {}\n", text(c.szName),
                               text(c.szAlias), c.status.bSlave ? "client" : "master",
                               c.status.pctComplete, c.status.fStatus, text(c.status.szStatus));
            if (isReportingMaster(c, job)) {
                const auto& m = c.masterStatus();
                out += fmt::format("        partition {}  partition {}%  total {}%  throughput {} "
                                   "Mbps  clients {}  failed {}\n",
                                   m.nPart, m.pctPartComplete, m.pctTotComplete, m.nBcastSpeed,
                                   m.lstClients.size(), m.lstFailed.size());
            }
        }
    }
    return out;
}

// A poller that only scans once, on this thread: no directory watch.
CStatusPoller::Options oneScan() {
    CStatusPoller::Options o;
    o.watchDirectory = false;
    return o;
}

std::string render(CJobQueue& q, bool json, bool oneLine) {
    if (json)
        return statusJson(q).dump(oneLine ? -1 : 2) + "\n";
    return statusText(q);
}

void watch(CJobQueue& q, bool json) {
    std::mutex m;
    std::condition_variable cv;
    bool changed = false;
    CStatusPoller poller(q);
    poller.RegisterWindow(&q, [&] {
        std::lock_guard lock(m);
        changed = true;
        cv.notify_one();
    });
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    poller.pollOnce();
    std::string last = render(q, json, true);
    std::fputs(last.c_str(), stdout);
    std::fflush(stdout);
    if (!poller.start())
        throw Failure("Error: Unable to spawn background thread");
    while (!g_statusInterrupted) {
        {
            std::unique_lock lock(m);
            // The wait is short so that an interrupt is seen promptly.
            cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return changed; });
            if (!changed)
                continue;
            changed = false;
        }
        std::string now = render(q, json, true);
        if (now == last)
            continue;
        last = std::move(now);
        if (!json)
            std::fputs("--\n", stdout);
        std::fputs(last.c_str(), stdout);
        if (std::fflush(stdout) != 0)
            break;
    }
    poller.stop();
    poller.UnregisterWindow(&q);
}

} // namespace

void addStatusCommands(CLI::App& app, Context& ctx) {
    {
        auto* cmd = app.add_subcommand("status", "Show the jobs with their computers' status");
        auto json = std::make_shared<bool>(false);
        auto follow = std::make_shared<bool>(false);
        cmd->add_flag("--json", *json, "Print as JSON (one document per change with --watch)");
        cmd->add_flag("--watch", *follow, "Keep polling and print each change until interrupted");
        ctx.onRun(cmd, [json, follow] {
            auto q = loadQueue();
            if (*follow) {
                watch(*q, *json);
                return;
            }
            CStatusPoller poller(*q, oneScan());
            poller.pollOnce();
            std::fputs(render(*q, *json, false).c_str(), stdout);
        });
    }
    {
        auto* cmd = app.add_subcommand("abort", "Ask the master of a running job to abort it");
        auto which = std::make_shared<std::string>();
        cmd->add_option("JOB", *which, "Position (from 1), uid or job file name")->required();
        cmd->add_flag("--yes,-y", ctx.yes, "Answer the question with Yes");
        ctx.onRun(cmd, [&ctx, which] {
            auto q = loadQueue();
            CStatusPoller poller(*q, oneScan());
            poller.pollOnce();
            auto lock = q->lock();
            CJob& job = findJob(*q, *which);
            std::vector<CComputer*> masters;
            // As the current-status command: a master whose status is odd.
            for (CComputer& c : job.set.lstComputers)
                if (isReportingMaster(c, job) && (c.status.fStatus & 1))
                    masters.push_back(&c);
            if (masters.empty())
                throw Failure(fmt::format("obrix: no master is working on job {}", *which));
            if (ctx.prompt().ask(kAbortQuestion, Prompt::Buttons::YesNo, Prompt::Icon::Question) !=
                Prompt::Answer::Yes)
                throw Failure();
            bool ok = true;
            for (CComputer* c : masters) {
                if (RequestAbort(*c, q->dataDir()))
                    printLine(fmt::format("{} - Aborted", text(c->szName)));
                else
                    ok = false;
            }
            if (!ok)
                throw Failure("obrix: the master status file cannot be written");
        });
    }
}

} // namespace obrix::cli
