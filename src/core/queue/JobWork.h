#pragma once

#include "model/Uid.h"

#include <functional>
#include <unordered_set>

namespace obrix {

class CJob;
class CJobQueue;

// What a master (the master program and its stand-in alike) does with the
// queue around a job: which job is next, whether it may still start, and
// the rewrite of its job file with the computers' status.

using GivenUpJobs = std::unordered_set<Uid, UidHash>;

// The next job to process: the first in index order that was read whole,
// is not held, not finished or failed, has computers, and is not one of
// `givenUp` (jobs this run could not carry to an end).
CJob* nextJob(CJobQueue& queue, const GivenUpJobs& givenUp);

// Whether the index as it is now still lists the job.
bool jobStillListed(const CJob& job);

// Just before a job starts, under the queue directory lock: whether the
// index still lists it and its file, read afresh, is still this job and not
// held (the console may have held or removed it since the queue was read).
// Without the lock the file is still read afresh.
bool jobMayStart(const CJob& job);

// Under the queue directory lock, reads the index and the job file afresh
// (the console may have renamed, held or removed the job meanwhile), hands
// the file's content to `update` to set the computers' status, flags and
// addresses, and rewrites the file whole; the header fields the console
// owns stay as the file has them. False (nothing written) when the job is
// no longer listed, its file cannot be read or is another job's, or the
// write fails. A job file without entries gets them built first.
bool writeJobStatus(const CJob& job, const std::function<void(CJob& onDisk)>& update);

} // namespace obrix
