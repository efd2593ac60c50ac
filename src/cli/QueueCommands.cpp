// queue add, list, hold, release, remove, clear-status, up, down, rename.

#include "CliContext.h"
#include "JobArgs.h"
#include "JsonRecords.h"
#include "SetFiles.h"

#include "image/ImagePlanning.h"
#include "queue/AddToQueue.h"
#include "queue/JobViewCommands.h"
#include "queue/QueueDirectoryLock.h"
#include "queue/QueuePaths.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace obrix::cli {

// The result owns the jobs that findJob() and findJobs() hand out, so it must outlive their use. A
// failed load throws here, before a caller can change anything.
std::unique_ptr<CJobQueue> loadQueue() {
    auto queue = std::make_unique<CJobQueue>();
    const auto index = indexPath(queue->dataDir());
    std::error_code ec;
    if (!std::filesystem::exists(index, ec))
        return queue;
    if (!queue->LoadIndex(true))
        throw Failure(fmt::format("obrix: the queue index {} cannot be read", index.string()));
    return queue;
}

// The forms are tried in turn: uid, position, file name. Sixteen characters that match no uid in
// the queue fall through to the file name, but a short number that is no position fails at once:
// "7" in a queue of 3 jobs is never looked up as a file.
CJob& findJob(CJobQueue& queue, const std::string& which) {
    if (which.size() == 16) {
        if (auto id = Uid::parse(which))
            if (CJob* job = queue.findByUid(*id))
                return *job;
    }
    // Nine digits at most, so the value (up to 999999999) fits an unsigned long of 32 bits and
    // std::stoul cannot throw.
    if (!which.empty() && which.size() < 10 &&
        std::all_of(which.begin(), which.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const auto n = std::stoul(which);
        if (n >= 1 && n <= queue.size())
            return *queue.at(n - 1);
        throw Failure(fmt::format("obrix: there is no job {} in the queue of {} jobs", which,
                                  queue.size()));
    }
    // Both slash forms are accepted, and a bare name gets the queue directory in front; a name
    // that has a separator gets no prefix.
    std::string name = which;
    std::replace(name.begin(), name.end(), '/', '\\');
    if (name.find('\\') == std::string::npos)
        name = std::string(kQueueDir) + name;
    if (CJob* job = queue.findByPath(name))
        return *job;
    throw Failure(fmt::format("obrix: no job {} in the queue", which));
}

// Duplicates are found by job, not by spelling: a position and a uid that name the same job yield
// one entry, so a command does not act on it twice. The first name without a match throws, before
// the caller has changed a job.
std::vector<CJob*> findJobs(CJobQueue& queue, const std::vector<std::string>& which) {
    std::vector<CJob*> jobs;
    for (const auto& w : which) {
        CJob* job = &findJob(queue, w);
        if (std::find(jobs.begin(), jobs.end(), job) == jobs.end())
            jobs.push_back(job);
    }
    return jobs;
}

// Bits are named in the fixed order below; other bits are ignored, and if none of the five is set
// the result is "-", which keeps the column in a job line filled.
std::string jobFlags(std::uint8_t f) {
    std::string out;
    auto add = [&](std::uint8_t bit, const char* name) {
        if (f & bit) {
            if (!out.empty())
                out += '|';
            out += name;
        }
    };
    add(JOB_READY, "READY");
    add(JOB_HELD, "HELD");
    add(JOB_PROCESSING, "PROCESSING");
    add(JOB_COMPLETE, "COMPLETE");
    add(JOB_FAILED, "FAILED");
    return out.empty() ? "-" : out;
}

std::string jobFlags(const CJob& job) {
    return job.contentComplete() ? jobFlags(job.fStatus) : std::string("UNREADABLE");
}

namespace {

// A command that reads the queue, picks its jobs and changes them holds the
// queue directory lock throughout, so that the jobs it names are the ones
// it changes. Never held while a question waits for an answer.
std::unique_ptr<QueueDirectoryLock> lockQueueDirectory() {
    std::error_code ec;
    const auto dataDir = std::filesystem::current_path(ec);
    // Made at start if missing, as the queue itself does.
    std::filesystem::create_directories(queueDirectory(dataDir), ec);
    // A lock that was not obtained tests false and holds the reason. The caller keeps the returned
    // object until its work on the queue is done.
    auto dirLock = std::make_unique<QueueDirectoryLock>(dataDir);
    if (!*dirLock)
        throw Failure(fmt::format("obrix: {}", dirLock->error()));
    return dirLock;
}

// `position` counts from 1; callers that list the queue count as they go.
void printJobLine(std::size_t position, const CJob& job) {
    printLine(fmt::format("{}  {}  {}  {}  {}", position, job.uid.toString(), job.szFile,
                          jobFlags(job), text(job.szDesc)));
}

// Checks the whole list before the caller changes its first job, so one unreadable file stops the
// command with no job altered.
void requireComplete(const std::vector<CJob*>& jobs) {
    for (CJob* job : jobs)
        if (!job->contentComplete())
            throw Failure(fmt::format("obrix: the job file {} cannot be read", job->szFile));
}

// A command on named jobs: the shared options and the queue it works on.
struct JobsCommand {
    std::vector<std::string> jobs;
};

// Builds a subcommand that looks up the named jobs and hands them to `run`, which reports failure
// by throwing. `asks` marks a command that may put a question: it gets the --yes option and runs
// without the directory lock.
CLI::App* addJobsCommand(CLI::App& queue, Context& ctx, const char* name, const char* help,
                         std::function<void(CJobQueue&, std::vector<CJob*>&)> run,
                         bool asks = false) {
    auto* cmd = queue.add_subcommand(name, help);
    // Shared, because the parser fills it and the callback reads it after this function has
    // returned.
    auto args = std::make_shared<JobsCommand>();
    cmd->add_option("JOB", args->jobs, "Position (from 1), uid or job file name")->required();
    if (asks)
        cmd->add_flag("--yes,-y", ctx.yes, "Answer the question with Yes");
    ctx.onRun(cmd, [args, run, asks] {
        // The lock comes before the load, or another process could change the queue in between and
        // a position would name a different job. Declared first, it is also destroyed last, after
        // the queue.
        auto dirLock = asks ? nullptr : lockQueueDirectory();
        auto q = loadQueue();
        auto jobs = findJobs(*q, args->jobs);
        run(*q, jobs);
    });
    return cmd;
}

} // namespace

// Only registers the subcommands; the queue is read when a callback runs. Callbacks keep a
// reference to ctx, which must therefore still exist when they are called.
void addQueueCommands(CLI::App& app, Context& ctx) {
    auto* queue = app.add_subcommand("queue", "Add sets to the job queue and manage its jobs");
    queue->require_subcommand(1);

    {
        auto* cmd = queue->add_subcommand("add", "Add sets to the end of the job queue");
        auto files = std::make_shared<std::vector<std::string>>();
        cmd->add_option("SETFILE", *files, "Set files")->required();
        ctx.onRun(cmd, [&ctx, files] {
            // One lock spans all the files of the command. If a later file fails, nothing here
            // takes back the jobs already added.
            auto dirLock = lockQueueDirectory();
            auto q = loadQueue();
            // No review page here: an invalid image ends with the notice.
            AddToQueueContext context{.queue = *q,
                                      .prompt = ctx.prompt(),
                                      .poller = nullptr,
                                      .saveSet = {},
                                      .revalidate = [](CImageRef& ref) { return Revalidate(ref); },
                                      .reviewBaseImage = {}};
            for (const auto& file : *files) {
                CSet set = loadSetFile(file);
                if (!AddSetToQueue(set, context))
                    throw Failure();
                // What the image check refreshed belongs to the set file too.
                if (set.bModified)
                    saveSetFile(set);
                auto lock = q->lock();
                // The new job is the last one, so the queue size is its 1-based position.
                printJobLine(q->size(), *q->at(q->size() - 1));
            }
        });
    }
    {
        auto* cmd = queue->add_subcommand("list", "List the jobs in queue order");
        auto json = std::make_shared<bool>(false);
        cmd->add_flag("--json", *json, "Print every job with header, entries and set copy");
        ctx.onRun(cmd, [json] {
            // Listing changes nothing and does without the directory lock; the queue's own lock
            // covers the walk over the jobs below.
            auto q = loadQueue();
            auto lock = q->lock();
            if (*json) {
                auto all = nlohmann::ordered_json::array();
                for (const CJob& job : *q)
                    all.push_back(toJson(job));
                printJson(all);
                return;
            }
            // Counts as findJob() does, so a printed position can be given to another command
            // while the queue stays unchanged.
            std::size_t position = 0;
            for (const CJob& job : *q)
                printJobLine(++position, job);
        });
    }
    addJobsCommand(*queue, ctx, "hold", "Hold jobs: the master skips them",
                   [&ctx](CJobQueue& q, std::vector<CJob*>& jobs) {
                       requireComplete(jobs);
                       if (!HoldJobs(q, jobs, ctx.prompt()))
                           throw Failure();
                   });
    addJobsCommand(*queue, ctx, "release", "Release held jobs",
                   [&ctx](CJobQueue& q, std::vector<CJob*>& jobs) {
                       requireComplete(jobs);
                       if (!ReleaseJobs(q, jobs, ctx.prompt()))
                           throw Failure();
                   });
    // There is no requireComplete() here, so a job whose file cannot be read is passed on to
    // RemoveJobs() as well. The final true marks a command that asks.
    addJobsCommand(
        *queue, ctx, "remove", "Remove jobs and their job files",
        [&ctx](CJobQueue& q, std::vector<CJob*>& jobs) {
            if (RemoveJobs(q, jobs, ctx.prompt()) != RemoveJobsResult::Removed)
                throw Failure();
        },
        true);
    addJobsCommand(*queue, ctx, "clear-status", "Reset the status of jobs and their computers",
                   [&ctx](CJobQueue& q, std::vector<CJob*>& jobs) {
                       requireComplete(jobs);
                       if (!ClearJobStatus(q, jobs, ctx.prompt()))
                           throw Failure();
                   });
    for (bool up : {true, false}) {
        auto* cmd = queue->add_subcommand(up ? "up" : "down",
                                          up ? "Move a job one place toward the front"
                                             : "Move a job one place toward the back");
        auto which = std::make_shared<std::string>();
        cmd->add_option("JOB", *which, "Position (from 1), uid or job file name")->required();
        // `up` is captured by value, as the loop variable is gone when the callback runs.
        ctx.onRun(cmd, [which, up] {
            auto dirLock = lockQueueDirectory();
            auto q = loadQueue();
            CJob& job = findJob(*q, *which);
            const auto pos = q->indexOf(&job);
            // pos counts from 0 and the message from 1: of 3 jobs, up is refused at pos 0 and down
            // at pos 2, reported as job 3. With a single job both are refused.
            if (up ? pos == 0 : std::size_t(pos) + 1 == q->size())
                throw Failure(fmt::format("obrix: job {} is already the {} job", pos + 1,
                                          up ? "first" : "last"));
            if (!(up ? MoveJobUp(*q, job) : MoveJobDown(*q, job)))
                throw Failure("obrix: the queue index cannot be written");
        });
    }
    {
        auto* cmd = queue->add_subcommand("rename", "Change a job's description");
        auto which = std::make_shared<std::string>();
        auto desc = std::make_shared<std::string>();
        cmd->add_option("JOB", *which, "Position (from 1), uid or job file name")->required();
        cmd->add_option("TEXT", *desc, "The new description")->required();
        ctx.onRun(cmd, [&ctx, which, desc] {
            auto dirLock = lockQueueDirectory();
            auto q = loadQueue();
            CJob& job = findJob(*q, *which);
            if (desc->empty())
                throw UsageError("the description must not be empty");
            // Only a job read whole is renamed: patching the header of a file
            // the console cannot read would report success on a job it does
            // not know.
            requireComplete({&job});
            // The failure carries text only if the prompt has shown nothing; otherwise the user
            // would get a second message for the same error.
            if (!RenameJob(*q, job, *desc, ctx.prompt()))
                throw Failure(ctx.prompt().shownCount() ? std::string()
                                                        : "obrix: the job file cannot be written");
        });
    }
}

} // namespace obrix::cli
