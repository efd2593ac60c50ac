#include "queue/JobViewCommands.h"

#include "base/Prompt.h"
#include "monitor/StatusFiles.h"
#include "queue/Job.h"
#include "queue/JobQueue.h"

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
    auto lock = queue.lock();
    bool allRemoved = true;
    for (CJob* job : jobs) {
        if (!job)
            continue;
        if (!queue.contains(job)) {
            allRemoved = false;
            continue;
        }
        if (auto file = job->nativeFile()) {
            std::error_code ec;
            std::filesystem::remove(*file, ec);
        }
        allRemoved = queue.remove(job) && allRemoved;
    }
    if (!allRemoved)
        return RemoveJobsResult::RemoveFailed;
    if (!queue.SaveIndex(true)) {
        prompt.message(kErrorDuringJobDeletion, Prompt::Icon::Error);
        return RemoveJobsResult::IndexFailed;
    }
    return RemoveJobsResult::Removed;
}

bool HoldJobs(CJobQueue& queue, std::span<CJob* const> jobs, Prompt& prompt) {
    auto lock = queue.lock();
    bool ok = true;
    for (CJob* job : leadingListed(queue, jobs)) {
        const std::uint8_t before = job->fStatus;
        job->fStatus |= JOB_HELD;
        if (!job->WriteJobFile()) {
            job->fStatus = before;
            prompt.message(format(kFmtUnableToHoldJob, job->szFile), Prompt::Icon::None);
            ok = false;
        }
    }
    return ok;
}

bool ReleaseJobs(CJobQueue& queue, std::span<CJob* const> jobs, Prompt& prompt) {
    auto lock = queue.lock();
    bool ok = true;
    for (CJob* job : leadingListed(queue, jobs)) {
        job->fStatus &= static_cast<std::uint8_t>(~JOB_HELD);
        if (!job->WriteJobFile()) {
            job->fStatus |= JOB_HELD;
            prompt.message(format(kFmtUnableToReleaseJob, job->szFile), Prompt::Icon::None);
            ok = false;
        }
    }
    return ok;
}

bool ClearJobStatus(CJobQueue& queue, std::span<CJob* const> jobs, Prompt& prompt) {
    auto lock = queue.lock();
    bool ok = true;
    for (CJob* job : leadingListed(queue, jobs)) {
        DeleteStatusFiles(job, queue.dataDir());
        if (!job->ResetStatus()) {
            prompt.message(format(kFmtUnableToClearJobStatus, job->szFile), Prompt::Icon::None);
            ok = false;
        }
    }
    return ok;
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

bool MoveJobUp(CJobQueue& queue, CJob& job) {
    auto lock = queue.lock();
    if (!queue.MoveUp(&job))
        return false;
    return queue.SaveIndex(false);
}

bool MoveJobDown(CJobQueue& queue, CJob& job) {
    auto lock = queue.lock();
    if (!queue.MoveDown(&job))
        return false;
    return queue.SaveIndex(false);
}

bool RenameJob(CJobQueue& queue, CJob& job, std::string_view text, Prompt& prompt) {
    auto lock = queue.lock();
    if (text.empty() || !isListed(queue, &job))
        return false;
    // The description and its terminator fill the 80-byte field.
    if (text.size() > std::size_t(kMaxJobDescription)) {
        prompt.message(format(kFmtMaxJobDescription, kMaxJobDescription),
                       Prompt::Icon::Exclamation);
        return false;
    }
    job.szDesc.assign(text);
    // The view keeps showing the new text; the user learns it is not saved.
    if (!job.WriteJobHeader()) {
        prompt.message(format(kFmtUnableToRenameJob, job.szFile), Prompt::Icon::None);
        return false;
    }
    return true;
}

} // namespace obrix
