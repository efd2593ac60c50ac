#include "monitor/StatusFiles.h"

#include "model/Computer.h"
#include "queue/Job.h"
#include "queue/QueuePaths.h"

#include <system_error>
#include <vector>

namespace obrix {

bool ApplyMasterStatus(const CMasterStatus& report, CJob& job) {
    CComputer* master = job.set.findComputer(report.uidMaster);
    if (!master)
        return false;
    master->status = report.status;
    master->masterStatus().copyFrom(report);
    master->status.bSlave = 0;

    CJobIndex* masterEntry = job.findEntry(report.uidMaster);
    if (masterEntry)
        masterEntry->fStatus = report.status.fStatus;
    const bool serving = masterEntry && masterEntry->fStatus == status_code::kMasterServing;

    for (const Uid& id : report.lstClients) {
        if (CComputer* client = job.set.findComputer(id)) {
            client->status = report.status;
            client->status.bSlave = 1;
            if (serving)
                client->status.szStatus.assign(kConnectedToMaster);
        }
        if (CJobIndex* e = job.findEntry(id))
            e->fStatus = report.status.fStatus;
    }

    for (const Uid& id : report.lstFailed) {
        CComputer* client = job.set.findComputer(id);
        if (!client || client->status.fStatus == status_code::kFailed)
            continue;
        client->status.fStatus = status_code::kFailed;
        client->status.szStatus.assign(kErrorDuringImaging);
        client->status.bSlave = 1;
        if (CJobIndex* e = job.findEntry(id))
            e->fStatus = status_code::kFailed;
    }

    job.RecomputeStatus();
    return true;
}

bool DeleteStatusFiles(const CJob* job, const std::filesystem::path& dataDir) {
    std::error_code ec;
    const std::filesystem::path dir =
        dataDir.empty() ? std::filesystem::path(kQueueDirName) : queueDirectory(dataDir);
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!hasExtension(name, kStatusExtension))
            continue;
        std::error_code sec;
        if (it->symlink_status(sec).type() == std::filesystem::file_type::directory)
            continue;
        files.push_back(it->path());
    }
    bool deleted = false;
    for (const std::filesystem::path& file : files) {
        if (job) {
            CMasterStatus report(file.string());
            if (!report.readFile() || !(report.uidJob == job->uid))
                continue;
        }
        std::error_code rec;
        if (std::filesystem::remove(file, rec))
            deleted = true;
    }
    return deleted;
}

bool RequestAbort(CComputer& master, const std::filesystem::path& dataDir) {
    master.masterStatus().bContinue = 0;
    return master.masterStatus().writeFile(dataDir);
}

} // namespace obrix
