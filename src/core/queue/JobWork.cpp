#include "queue/JobWork.h"

#include "queue/Job.h"
#include "queue/JobQueue.h"
#include "queue/QueueDirectoryLock.h"
#include "queue/QueueDirectoryWrites.h"

#include <algorithm>

namespace obrix {

namespace {

// The job's file as it is now, when it is still this job's.
bool readJobAfresh(const CJob& job, CJob& onDisk) {
    onDisk.dataDir = job.dataDir;
    return onDisk.ReadJobFile(job.szFile) && onDisk.uid == job.uid;
}

} // namespace

CJob* nextJob(CJobQueue& queue, const GivenUpJobs& givenUp) {
    for (CJob& j : queue) {
        if (givenUp.count(j.uid) || !j.contentComplete() || (j.fStatus & JOB_HELD) ||
            j.set.lstComputers.empty())
            continue;
        j.RecomputeStatus();
        if (j.fStatus & (JOB_COMPLETE | JOB_FAILED))
            continue;
        return &j;
    }
    return nullptr;
}

bool jobStillListed(const CJob& job) {
    auto lines = readIndexLinesNow(job.dataDir);
    return lines && std::any_of(lines->begin(), lines->end(), [&](const std::string& l) {
               return indexLineNames(l, job.szFile);
           });
}

bool jobMayStart(const CJob& job) {
    QueueDirectoryLock dirLock(job.dataDir);
    if (dirLock && !jobStillListed(job))
        return false;
    CJob onDisk(kForReading);
    return readJobAfresh(job, onDisk) && !(onDisk.fStatus & JOB_HELD);
}

bool writeJobStatus(const CJob& job, const std::function<void(CJob& onDisk)>& update) {
    QueueDirectoryLock dirLock(job.dataDir);
    // Without the lock the file is still read afresh just before it is
    // replaced, as a master that knows nothing of the lock does.
    if (dirLock && !jobStillListed(job))
        return false;
    CJob onDisk(kForReading);
    if (!readJobAfresh(job, onDisk))
        return false;
    if (onDisk.lstEntries.empty())
        onDisk.BuildEntries();
    update(onDisk);
    return onDisk.WriteJobFile();
}

} // namespace obrix
