#pragma once

#include "model/Uid.h"

#include <span>
#include <string>
#include <string_view>

namespace obrix {

class CJob;
class CJobQueue;
class Prompt;

// The commands of the job queue view on the jobs chosen there, for the
// desktop view and the command line alike. Each takes the queue directory
// lock and then the job queue lock, and writes only what it changes, from
// the files as they are under the lock.
// The chosen jobs come in row order; an entry that is null or no longer
// listed in `queue` is a row without a job: it is never touched (its object
// may be gone), and the commands that work row by row stop there. Messages
// and questions go through the prompt.

inline constexpr const char* kFmtRemoveJobQuestion =
    "Are you sure you want to remove '%s' from the job queue?";
inline constexpr std::string_view kRemoveJobsQuestion =
    "Are you sure you want to remove these selected items from the job queue?";
inline constexpr std::string_view kErrorDuringJobDeletion = "Error during job deletion";
inline constexpr const char* kFmtUnableToReleaseJob = "Unable to release job '%s'";
inline constexpr const char* kFmtUnableToHoldJob = "Unable to hold job '%s'";
inline constexpr const char* kFmtUnableToClearJobStatus = "Unable to clear the status of job '%s'";
inline constexpr const char* kFmtUnableToRenameJob = "Unable to rename job '%s'";
inline constexpr const char* kFmtUnableToMoveJob = "Unable to move job '%s'";
// One of the messages above for a job: its file as the index lists it in
// place of the %s.
std::string JobFileMessage(const char* fmt, const CJob& job);
inline constexpr const char* kFmtMaxJobDescription =
    "Error: Maximum job description length is %d characters";
inline constexpr int kMaxJobDescription = 79;

enum class RemoveJobsResult { NotAsked, Declined, Removed, IndexFailed, RemoveFailed };

// The removal question: one chosen row names its job's description, several
// ask about "these selected items". Empty when nothing is to be asked (no
// row, or a single row without a job).
std::string RemoveJobsQuestion(CJobQueue& queue, std::span<CJob* const> jobs);

// Asks the removal question; on Yes removes the jobs (RemoveAskedJobs).
RemoveJobsResult RemoveJobs(CJobQueue& queue, std::span<CJob* const> jobs, Prompt& prompt);
// The removal once the user said Yes: rewrites the index as it is now
// without the listed jobs' lines ("Error during job deletion" when that
// fails, and then nothing is removed), then deletes their files and takes
// them out of the queue. No other job's file is written. Master status
// files are left alone. Null entries are skipped; a job that is no longer
// listed is a failed removal (the others are still removed).
RemoveJobsResult RemoveAskedJobs(CJobQueue& queue, std::span<CJob* const> jobs, Prompt& prompt);

// Sets JOB_HELD in each job file as it is now (only that bit of the header
// changes); a job whose file cannot be written stays released, with the
// message. False when any failed.
bool HoldJobs(CJobQueue& queue, std::span<CJob* const> jobs, Prompt& prompt);
// Clears JOB_HELD in each job file as it is now; a job whose file cannot be
// written stays held, with the message. False when any failed.
bool ReleaseJobs(CJobQueue& queue, std::span<CJob* const> jobs, Prompt& prompt);
// Deletes each job's master status files and resets the status blocks and
// entries of its file as it is now (written whole), and those in memory. A
// job file that cannot be read or written gives the message; false when any
// failed.
bool ClearJobStatus(CJobQueue& queue, std::span<CJob* const> jobs, Prompt& prompt);

// Clear Status on chosen computers of one job (the computer list in job
// mode): their status blocks and entries are reset in the job file as it is
// now, which is written whole, and in memory. The other computers keep what
// the master last wrote. False when the file cannot be read or written.
bool ClearComputerStatus(CJobQueue& queue, CJob& job, std::span<const Uid> computers);

// Whether Hold (some chosen job is not held) and Release (some chosen job
// is held) apply.
bool CanHoldJobs(CJobQueue& queue, std::span<CJob* const> jobs);
bool CanReleaseJobs(CJobQueue& queue, std::span<CJob* const> jobs);

// One place toward the front (back) of the queue as the index says now;
// only the index is rewritten, and the queue takes the order written.
// False when the job cannot move or the index write fails.
bool MoveJobUp(CJobQueue& queue, CJob& job);
bool MoveJobDown(CJobQueue& queue, CJob& job);

// A new description (at most 79 characters, else the message); only the
// description of the job file as it is now changes. The description stays
// in memory even when that write fails (false, with the message). An empty
// text or a job that is not listed is refused without a message.
bool RenameJob(CJobQueue& queue, CJob& job, std::string_view text, Prompt& prompt);

} // namespace obrix
