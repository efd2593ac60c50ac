#pragma once

#include "remote/RemoteTarget.h"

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

} // namespace obrix
