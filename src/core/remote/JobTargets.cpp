#include "remote/JobTargets.h"

#include "queue/Job.h"

namespace obrix {

std::optional<RemoteTarget> JobTargetSource::targetFor(const Uid& computer) const {
    const CJobIndex* entry = m_job.findEntry(computer);
    if (!entry)
        return std::nullopt;
    return RemoteTarget{entry->netAddr, entry->nodeAddr, entry->uid};
}

} // namespace obrix
