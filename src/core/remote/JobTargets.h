#pragma once

#include "remote/RemoteTarget.h"
#include "remote/WakeOnLan.h"

#include <vector>

namespace obrix {

class CJob;

// The targets of a job's computer list: the addresses the master program
// recorded in the job's entry for the computer, taken as stored. The caller
// holds the job queue lock while the request collects its targets.
class JobTargetSource final : public RemoteTargetSource {
public:
    explicit JobTargetSource(const CJob& job) : m_job(job) {}
    std::optional<RemoteTarget> targetFor(const Uid& computer) const override;

private:
    const CJob& m_job;
};

// The magic packets for the chosen computers of a job: each one's recorded
// node address on its network's broadcast address. A computer the master
// has not served yet (no recorded network, or no node address a card
// answers to) is left out and named in `skipped` by its uid. The caller
// holds the job queue lock.
struct JobWakeTargets {
    std::vector<WakeTarget> targets;
    std::vector<Uid> skipped;
};
JobWakeTargets collectWakeTargets(const CJob& job, const std::vector<Uid>& chosen);

} // namespace obrix
