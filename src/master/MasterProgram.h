#pragma once

#include "MasterOptions.h"

#include <atomic>
#include <ostream>

namespace obrix::master {

// Works through the queue directory: jobs in index order; held, finished,
// failed and empty jobs skipped; each job run as one session. Returns when
// the queue is done, or, following, when `stop` is set.
int runMaster(const MasterOptions& options, const std::atomic<bool>& stop, std::ostream& log);

} // namespace obrix::master
