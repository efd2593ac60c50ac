#include "MasterProgram.h"

#include "MasterSession.h"

#include "queue/Job.h"
#include "queue/JobQueue.h"
#include "remote/RemoteAuthKey.h"

#include <thread>
#include <unordered_set>

namespace obrix::master {

namespace {

CJob* nextJob(CJobQueue& queue, const std::unordered_set<Uid, UidHash>& givenUp) {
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

void sleepFor(std::chrono::milliseconds d, const std::atomic<bool>& stop) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (!stop && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

} // namespace

int runMaster(const MasterOptions& options, const std::atomic<bool>& stop, std::ostream& log) {
    std::error_code ec;
    const auto dataDir = std::filesystem::absolute(options.dataDir, ec);
    if (ec || !std::filesystem::is_directory(dataDir / "jobqueue")) {
        log << "obrix-master: no job queue in " << options.dataDir << std::endl;
        return 1;
    }
    std::optional<RemoteAuthKey> key;
    if (!options.keyFile.empty()) {
        std::string error;
        key = readRemoteKeyFile(options.keyFile, &error);
        if (!key) {
            log << "obrix-master: " << error << std::endl;
            return 1;
        }
    }
    SessionNetwork network;
    std::string error;
    if (!network.open(options, &error)) {
        log << "obrix-master: " << error << std::endl;
        return 1;
    }
    log << "obrix-master: working the queue of " << dataDir.string() << " on "
        << options.interface << std::endl;
    // Jobs that could not be carried to an end are not taken again in this run.
    std::unordered_set<Uid, UidHash> givenUp;
    while (!stop) {
        CJobQueue queue(dataDir, false);
        CJob* job = queue.LoadIndex(true) ? nextJob(queue, givenUp) : nullptr;
        if (!job) {
            if (!options.follow)
                break;
            sleepFor(options.poll, stop);
            continue;
        }
        job->dataDir = dataDir;
        MasterSession session(options, dataDir, *job, network, key ? &*key : nullptr, stop, log);
        if (!session.run())
            givenUp.insert(job->uid);
    }
    log << "obrix-master: queue done" << std::endl;
    return 0;
}

} // namespace obrix::master
