#include "queue/JobViewCommands.h"

#include "base/Prompt.h"
#include "monitor/StatusFiles.h"
#include "queue/Job.h"
#include "queue/JobQueue.h"
#include "queue/QueueDirectoryLock.h"
#include "queue/QueueDirectoryWrites.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace obrix {

namespace {

std::string format(const char* fmt, const std::string& arg) {
    const int n = std::snprintf(nullptr, 0, fmt, arg.c_str());
    std::string out(n > 0 ? std::size_t(n) : 0, '\0');
    std::snprintf(out.data(), out.size() + 1, fmt, arg.c_str());
    return out;
}

std::string format(const char* fmt, int arg) {
    const int n = std::snprintf(nullptr, 0, fmt, arg);
    std::string out(n > 0 ? std::size_t(n) : 0, '\0');
    std::snprintf(out.data(), out.size() + 1, fmt, arg);
    return out;
}

// A chosen job that may be touched: not null and still listed. A job the
// poller took out of the queue has been destroyed, so only the address is
// compared.
bool isListed(const CJobQueue& queue, const CJob* job) {
    return job && queue.contains(job);
}

// The chosen jobs up to the first row without a job.
std::span<CJob* const> leadingListed(const CJobQueue& queue, std::span<CJob* const> jobs) {
    std::size_t n = 0;
    while (n < jobs.size() && isListed(queue, jobs[n]))
        ++n;
    return jobs.first(n);
}

} // namespace

std::string RemoveJobsQuestion(CJobQueue& queue, std::span<CJob* const> jobs) {
    auto lock = queue.lock();
    if (jobs.empty())
        return {};
    if (jobs.size() >= 2)
        return std::string(kRemoveJobsQuestion);
    if (!isListed(queue, jobs[0]))
        return {};
    return format(kFmtRemoveJobQuestion, jobs[0]->szDesc.str());
}

RemoveJobsResult RemoveJobs(CJobQueue& queue, std::span<CJob* const> jobs, Prompt& prompt) {
    auto lock = queue.lock();
    const std::string question = RemoveJobsQuestion(queue, jobs);
    if (question.empty())
        return RemoveJobsResult::NotAsked;
    if (prompt.ask(question, Prompt::Buttons::YesNoCancel, Prompt::Icon::Question) !=
        Prompt::Answer::Yes)
        return RemoveJobsResult::Declined;
    return RemoveAskedJobs(queue, jobs, prompt);
}

RemoveJobsResult RemoveAskedJobs(CJobQueue& queue, std::span<CJob* const> jobs, Prompt& prompt) {
    QueueDirectoryLock dirLock(queue.dataDir());
    auto lock = queue.lock();
    std::vector<CJob*> listed;
    bool allListed = true;
    for (CJob* job : jobs) {
        if (!job)
            continue;
        if (!queue.contains(job)) {
            allListed = false;
            continue;
        }
        if (std::find(listed.begin(), listed.end(), job) == listed.end())
            listed.push_back(job);
    }
    if (listed.empty())
        return allListed ? RemoveJobsResult::Removed : RemoveJobsResult::RemoveFailed;
    // The index as it is now, without the removed jobs' lines; only once it
    // no longer lists them are their files deleted.
    std::optional<std::vector<std::string>> lines;
    if (dirLock)
        lines = readIndexLinesNow(queue.dataDir());
    if (lines) {
        std::erase_if(*lines, [&](const std::string& line) {
            return std::any_of(listed.begin(), listed.end(),
                               [&](const CJob* j) { return indexLineNames(line, j->szFile); });
        });
    }
    if (!lines || !writeIndexLines(queue.dataDir(), *lines)) {
        prompt.message(kErrorDuringJobDeletion, Prompt::Icon::Error);
        return RemoveJobsResult::IndexFailed;
    }
    for (CJob* job : listed) {
        if (auto file = job->nativeFile()) {
            std::error_code ec;
            std::filesystem::remove(*file, ec);
        }
        queue.remove(job);
    }
    return allListed ? RemoveJobsResult::Removed : RemoveJobsResult::RemoveFailed;
}

namespace {

void resetEntry(CJobIndex& e) {
    e.bMaster = 0;
    e.fStatus = status_code::kNone;
    e.netAddr = {0xFF, 0xFF, 0xFF, 0xFF};
}

// Hold or release: only the held bit of the file as it is now changes.
bool writeHeld(CJob& job, bool held) {
    if (!rewriteJobHeaderFields(job, nullptr, held))
        return false;
    job.fStatus =
        held ? std::uint8_t(job.fStatus | JOB_HELD) : std::uint8_t(job.fStatus & ~JOB_HELD);
    return true;
}

} // namespace

bool HoldJobs(CJobQueue& queue, std::span<CJob* const> jobs, Prompt& prompt) {
    QueueDirectoryLock dirLock(queue.dataDir());
    auto lock = queue.lock();
    bool ok = true;
    for (CJob* job : leadingListed(queue, jobs)) {
        if (!dirLock || !writeHeld(*job, true)) {
            prompt.message(format(kFmtUnableToHoldJob, job->szFile), Prompt::Icon::None);
            ok = false;
        }
    }
    return ok;
}

bool ReleaseJobs(CJobQueue& queue, std::span<CJob* const> jobs, Prompt& prompt) {
    QueueDirectoryLock dirLock(queue.dataDir());
    auto lock = queue.lock();
    bool ok = true;
    for (CJob* job : leadingListed(queue, jobs)) {
        if (!dirLock || !writeHeld(*job, false)) {
            prompt.message(format(kFmtUnableToReleaseJob, job->szFile), Prompt::Icon::None);
            ok = false;
        }
    }
    return ok;
}

bool ClearJobStatus(CJobQueue& queue, std::span<CJob* const> jobs, Prompt& prompt) {
    QueueDirectoryLock dirLock(queue.dataDir());
    auto lock = queue.lock();
    bool ok = true;
    for (CJob* job : leadingListed(queue, jobs)) {
        bool done = false;
        if (dirLock) {
            DeleteStatusFiles(job, queue.dataDir());
            // The job file as it is now is reset and written back: what the
            // master wrote since the console last read it is reset too,
            // never replaced by the console's older copy.
            CJob onDisk(kForReading);
            onDisk.dataDir = job->dataDir;
            done = onDisk.ReadJobFile(job->szFile) &&
                   (!job->contentComplete() || onDisk.uid == job->uid) && onDisk.ResetStatus();
            if (done) {
                // The in-memory job follows what was written.
                for (CComputer& c : job->set.lstComputers)
                    c.status.reset();
                for (CJobIndex& e : job->lstEntries)
                    resetEntry(e);
                job->szDesc = onDisk.szDesc;
                job->fStatus = onDisk.fStatus;
            }
        }
        if (!done) {
            prompt.message(format(kFmtUnableToClearJobStatus, job->szFile), Prompt::Icon::None);
            ok = false;
        }
    }
    return ok;
}

bool ClearComputerStatus(CJobQueue& queue, CJob& job, std::span<const Uid> computers) {
    QueueDirectoryLock dirLock(queue.dataDir());
    auto lock = queue.lock();
    if (!dirLock || !isListed(queue, &job))
        return false;
    CJob onDisk(kForReading);
    onDisk.dataDir = job.dataDir;
    if (!onDisk.ReadJobFile(job.szFile) || (job.contentComplete() && !(onDisk.uid == job.uid)))
        return false;
    for (const Uid& id : computers) {
        if (CComputer* c = onDisk.set.findComputer(id))
            c->status.reset();
        if (CJobIndex* e = onDisk.findEntry(id))
            resetEntry(*e);
    }
    if (!onDisk.WriteJobFile())
        return false;
    for (const Uid& id : computers) {
        if (CComputer* c = job.set.findComputer(id))
            c->status.reset();
        if (CJobIndex* e = job.findEntry(id))
            resetEntry(*e);
    }
    job.szDesc = onDisk.szDesc;
    job.fStatus = onDisk.fStatus;
    return true;
}

bool CanHoldJobs(CJobQueue& queue, std::span<CJob* const> jobs) {
    auto lock = queue.lock();
    for (const CJob* job : jobs)
        if (isListed(queue, job) && !(job->fStatus & JOB_HELD))
            return true;
    return false;
}

bool CanReleaseJobs(CJobQueue& queue, std::span<CJob* const> jobs) {
    auto lock = queue.lock();
    for (const CJob* job : jobs)
        if (isListed(queue, job) && (job->fStatus & JOB_HELD))
            return true;
    return false;
}

namespace {

// Moves the job's line one place in the index as it is now, writes it, and
// puts the queue in the order written.
bool moveJob(CJobQueue& queue, CJob& job, bool up) {
    QueueDirectoryLock dirLock(queue.dataDir());
    auto lock = queue.lock();
    if (!dirLock || !isListed(queue, &job))
        return false;
    auto lines = readIndexLinesNow(queue.dataDir());
    if (!lines)
        return false;
    auto it = std::find_if(lines->begin(), lines->end(),
                           [&](const std::string& l) { return indexLineNames(l, job.szFile); });
    if (it == lines->end())
        return false;
    if (up ? it == lines->begin() : std::next(it) == lines->end())
        return false;
    std::iter_swap(it, up ? std::prev(it) : std::next(it));
    if (!writeIndexLines(queue.dataDir(), *lines))
        return false;
    queue.orderLike(*lines);
    return true;
}

} // namespace

std::string JobFileMessage(const char* fmt, const CJob& job) {
    return format(fmt, job.szFile);
}

bool MoveJobUp(CJobQueue& queue, CJob& job) {
    return moveJob(queue, job, true);
}

bool MoveJobDown(CJobQueue& queue, CJob& job) {
    return moveJob(queue, job, false);
}

bool RenameJob(CJobQueue& queue, CJob& job, std::string_view text, Prompt& prompt) {
    QueueDirectoryLock dirLock(queue.dataDir());
    auto lock = queue.lock();
    if (text.empty() || !isListed(queue, &job))
        return false;
    // A job whose file could not be read is not renamed: its header would be
    // patched into a file the console does not know.
    if (!job.contentComplete()) {
        prompt.message(format(kFmtUnableToRenameJob, job.szFile), Prompt::Icon::None);
        return false;
    }
    // The description and its terminator fill the 80-byte field.
    if (text.size() > std::size_t(kMaxJobDescription)) {
        prompt.message(format(kFmtMaxJobDescription, kMaxJobDescription),
                       Prompt::Icon::Exclamation);
        return false;
    }
    job.szDesc.assign(text);
    // Only the description of the file as it is now changes. The view keeps
    // showing the new text; the user learns it is not saved.
    if (!dirLock || !rewriteJobHeaderFields(job, &job.szDesc, std::nullopt)) {
        prompt.message(format(kFmtUnableToRenameJob, job.szFile), Prompt::Icon::None);
        return false;
    }
    return true;
}

} // namespace obrix
