#pragma once

#include "queue/JobQueue.h"

#include <memory>
#include <string>
#include <vector>

namespace obrix::cli {

// The job queue of the data directory, loaded from its index and job files.
// A queue without an index is empty; an index that exists but cannot be
// read fails, so that no command rewrites it from an empty queue.
std::unique_ptr<CJobQueue> loadQueue();

// A job named on the command line: its 1-based position, its uid (16
// hexadecimal digits) or its job file name ("1C0D01F4.zqj", with or without
// the queue directory). Failure when none matches.
CJob& findJob(CJobQueue& queue, const std::string& which);
// Several, each once, in the order given.
std::vector<CJob*> findJobs(CJobQueue& queue, const std::vector<std::string>& which);

// "READY|HELD|..." for a job's status bits.
std::string jobFlags(std::uint8_t fStatus);
// The same for a listed job; "UNREADABLE" for one whose file could not be
// read (its bits are not the file's).
std::string jobFlags(const CJob& job);

} // namespace obrix::cli
