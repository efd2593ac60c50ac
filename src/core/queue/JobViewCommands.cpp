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

} // namespace

RemoveJobsResult RemoveJobs(CJobQueue& queue, std::span<CJob* const> jobs, Prompt& prompt) {
    auto lock = queue.lock();
    if (jobs.empty())
        return RemoveJobsResult::NotAsked;
    const std::string question = jobs.size() < 2 ? format(kFmtRemoveJobQuestion, jobs[0]->szDesc.str())
                                                 : std::string(kRemoveJobsQuestion);
    if (prompt.ask(question, Prompt::Buttons::YesNoCancel, Prompt::Icon::Question) !=
        Prompt::Answer::Yes)
        return RemoveJobsResult::Declined;
    bool allRemoved = true;
    for (CJob* job : jobs) {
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

void HoldJobs(CJobQueue& queue, std::span<CJob* const> jobs) {
    auto lock = queue.lock();
    for (CJob* job : jobs) {
        job->fStatus |= JOB_HELD;
        job->WriteJobFile();
    }
}

bool ReleaseJobs(CJobQueue& queue, std::span<CJob* const> jobs, Prompt& prompt) {
    auto lock = queue.lock();
    bool ok = true;
    for (CJob* job : jobs) {
        job->fStatus &= static_cast<std::uint8_t>(~JOB_HELD);
        if (!job->WriteJobFile()) {
            job->fStatus |= JOB_HELD;
            prompt.message(format(kFmtUnableToReleaseJob, job->szFile), Prompt::Icon::None);
            ok = false;
        }
    }
    return ok;
}

void ClearJobStatus(CJobQueue& queue, std::span<CJob* const> jobs) {
    auto lock = queue.lock();
    for (CJob* job : jobs) {
        DeleteStatusFiles(job, queue.dataDir());
        job->ResetStatus();
    }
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
    if (text.empty())
        return false;
    // The description and its terminator fill the 80-byte field.
    if (text.size() > std::size_t(kMaxJobDescription)) {
        prompt.message(format(kFmtMaxJobDescription, kMaxJobDescription),
                       Prompt::Icon::Exclamation);
        return false;
    }
    job.szDesc.assign(text);
    return job.WriteJobHeader();
}

} // namespace obrix
