// status [--watch] and abort.

#include "CliContext.h"
#include "JobArgs.h"
#include "JsonRecords.h"
#include "JsonWriter.h"
#include "StatusStream.h"
#include "WatchLoop.h"

#include "monitor/StatusFiles.h"
#include "monitor/StatusPoller.h"
#include "queue/JobIndex.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string statusJsonDocument(CJobQueue& q) {
    std::string out;
    JsonWriter w(out, 2);
    writeStatusDocument(w, q);
    out.push_back('\n');
    return out;
}

// The watch's standard output. A signal that asks the watch to end also
// ends a write that waits for a reader (a full pipe): a pipe is written
// through a non-blocking description of its own (opened anew, so that the
// flags of the description the shell shares stay as they are), anything
// else in pieces a pipe with room would take whole, each after a poll with
// a short timeout, so that the flag is seen however long the reader takes.
class WatchOutput {
public:
    WatchOutput() {
        struct stat st {};
        if (::fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode))
            m_fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~WatchOutput() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    WatchOutput(const WatchOutput&) = delete;
    WatchOutput& operator=(const WatchOutput&) = delete;

    // False when the output fails or the watch is to end.
    bool write(std::string_view text) {
        const int fd = m_fd >= 0 ? m_fd : STDOUT_FILENO;
        const std::size_t most = m_fd >= 0 ? text.size() : std::size_t(PIPE_BUF);
        while (!text.empty()) {
            if (g_statusInterrupted)
                return false;
            if (m_fd < 0 && !writable(fd))
                continue;
            const ssize_t n = ::write(fd, text.data(), std::min(text.size(), most));
            if (n < 0) {
                if (errno == EAGAIN) {
                    writable(fd);
                    continue;
                }
                if (errno == EINTR)
                    continue;
                return false;
            }
            text.remove_prefix(std::size_t(n));
        }
        return true;
    }

private:
    // Waits up to 200 ms for room; false when there is none yet.
    static bool writable(int fd) {
        pollfd out{fd, POLLOUT, 0};
        return ::poll(&out, 1, 200) > 0;
    }

    int m_fd = -1;
};

enum class WatchForm { Text, Json, JsonLines };

void watch(CJobQueue& q, WatchForm form) {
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
    // No SA_RESTART: a write that waits is interrupted.
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    StatusStream stream(q, form == WatchForm::JsonLines ? StatusStream::Form::Lines
                                                        : StatusStream::Form::Document);
    std::string lastText;
    // What to print now; empty when nothing changed.
    auto next = [&]() -> std::string {
        if (form != WatchForm::Text)
            return stream.update();
        std::string now = statusText(q);
        if (now == lastText)
            return {};
        const bool first = lastText.empty();
        lastText = now;
        return first ? now : "--\n" + now;
    };

    WatchOutput output;
    poller.pollOnce();
    std::fflush(stdout);
    WatchParts parts;
    parts.now = [] { return WatchParts::Clock::now(); };
    parts.waitForChange = [&](std::chrono::milliseconds most) {
        std::unique_lock lock(m);
        const bool came = cv.wait_for(lock, most, [&] { return changed; });
        changed = false;
        return came;
    };
    parts.stopped = [] { return g_statusInterrupted.load(); };
    parts.render = next;
    parts.write = [&](std::string_view text) { return output.write(text); };
    // The poller's thread follows the files once the first document is out.
    parts.afterFirst = [&] {
        if (!poller.start())
            throw Failure("Error: Unable to spawn background thread");
    };
    runWatchLoop(parts);
    poller.stop();
    poller.UnregisterWindow(&q);
}

} // namespace

void addStatusCommands(CLI::App& app, Context& ctx) {
    {
        auto* cmd = app.add_subcommand("status", "Show the jobs with their computers' status");
        auto json = std::make_shared<bool>(false);
        auto lines = std::make_shared<bool>(false);
        auto follow = std::make_shared<bool>(false);
        cmd->add_flag("--json", *json,
                      "Print as JSON: one array of jobs, each with its computers; with --watch "
                      "the whole array again on one line after each change");
        cmd->add_flag("--json-lines", *lines,
                      "With --watch: JSON Lines, one object per line for each job or computer "
                      "that changed, each with its \"type\". A line of type \"queue\" (with "
                      "\"jobs\", their number) starts a full listing, at start and after the "
                      "queue's order changes; it is followed by a line of type \"job\" for each "
                      "job (with its \"position\" and the fields of --json) and one of type "
                      "\"computer\" for each of its computers (with \"job\", the job's uid, "
                      "its \"position\" and the fields of --json). Later lines are the jobs and "
                      "computers that changed, in the same form");
        cmd->add_flag("--watch", *follow,
                      "Keep polling and print the changes until interrupted (SIGINT or SIGTERM): "
                      "changes that come close together are printed together, at most four "
                      "times a second, the last one always");
        ctx.onRun(cmd, [json, lines, follow] {
            if (*lines && !*follow)
                throw UsageError("--json-lines needs --watch");
            auto q = loadQueue();
            if (*follow) {
                watch(*q, *lines  ? WatchForm::JsonLines
                          : *json ? WatchForm::Json
                                  : WatchForm::Text);
                return;
            }
            CStatusPoller poller(*q, oneScan());
            poller.pollOnce();
            const std::string out = *json ? statusJsonDocument(*q) : statusText(*q);
            std::fwrite(out.data(), 1, out.size(), stdout);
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
                if (isReportingMaster(c, job) && c.status.showsMasterStatus())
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
