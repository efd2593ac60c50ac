/*
 * Looks up chosen computers in a job's list and sorts them into those a wake packet can be sent to
 * and those left out.
 */
#include "remote/JobTargets.h"

#include "queue/Job.h"
#include "remote/RemoteProcedures.h"

namespace obrix {

std::optional<RemoteTarget> JobTargetSource::targetFor(const Uid& computer) const {
    const CJobIndex* entry = m_job.findEntry(computer);
    if (!entry)
        return std::nullopt;
    return RemoteTarget{entry->netAddr, entry->nodeAddr, entry->uid};
}

JobWakeTargets collectWakeTargets(const CJob& job, const std::vector<Uid>& chosen) {
    const JobTargetSource source(job);
    JobWakeTargets out;
    for (const Uid& uid : chosen) {
        const auto target = source.targetFor(uid);
        // A uid without an entry in the job is skipped too, so each chosen uid, duplicates
        // included, lands in exactly one list.
        if (target && hasRecordedAddress(*target) && isWakeableNode(target->nodeAddr))
            out.targets.push_back(WakeTarget{target->netAddr, target->nodeAddr});
        else
            out.skipped.push_back(uid);
    }
    return out;
}

} // namespace obrix
