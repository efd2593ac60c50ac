#pragma once

#include "MasterOptions.h"

#include <atomic>
#include <filesystem>
#include <ostream>

namespace obrix::master {

// Works through the queue directory: jobs in index order; held, finished,
// failed and empty jobs skipped; each job run as one session. Returns when
// the queue is done, or, following, when `stop` is set.
// --make-key: FILE (mode 0600) and FILE.pub, neither overwritten.
int makeSigningKey(const std::filesystem::path& file, std::ostream& log);

// Before the queue, jobs a master that stopped left in progress (a status
// file whose master process is gone) are ended: "The master stopped during
// the transfer" for their unfinished computers, the finished ones kept.
int runMaster(const MasterOptions& options, const std::atomic<bool>& stop, std::ostream& log);

} // namespace obrix::master
