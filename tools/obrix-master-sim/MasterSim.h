#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace obrix::sim {

struct SimOptions {
    std::filesystem::path dataDir = ".";
    std::chrono::milliseconds step{200};
    int stepsPerPartition = 5;
    std::vector<std::string> failing; // computer names or aliases
    bool follow = false;
};

// Works through the queue directory as the master program does: jobs in
// index order, held, finished and failed jobs skipped; the first computer of
// a job serves the others; job files are rewritten whole with each
// computer's status, flags and addresses; the master status file is
// rewritten as the job goes on and removed at its end; a bContinue of 0
// ends the job. Returns when the queue is done (or, following, when `stop`
// is set). Progress goes to `log`.
int runMasterSim(const SimOptions& options, const std::atomic<bool>& stop, std::ostream& log);

} // namespace obrix::sim
