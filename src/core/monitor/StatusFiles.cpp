#include "monitor/StatusFiles.h"

#include "model/Computer.h"
#include "queue/ChangeJournal.h"
#include "queue/Job.h"
#include "queue/QueueDirectoryLock.h"
#include "queue/QueuePaths.h"

#include <system_error>
#include <utility>
#include <vector>

namespace obrix {

namespace {

// Notes in the journal a computer whose status block or entry a report changed.
class ComputerChange {
public:
    ComputerChange(CComputer& c, const CJobIndex* e)
        : m_computer(c), m_status(c.status), m_entry(e), m_entryStatus(e ? e->fStatus : 0) {}
    void recordInto(ChangeJournal* changes, bool alsoChanged = false) const {
        if (changes && (alsoChanged || !(m_computer.status == m_status) ||
                        (m_entry && m_entry->fStatus != m_entryStatus)))
            changes->record(&m_computer);
    }

private:
    CComputer& m_computer;
    CStatus m_status;
    const CJobIndex* m_entry;
    std::uint8_t m_entryStatus;
};

// The status block a report gives each of its listed clients.
CStatus clientCopyOf(const CStatus& masterStatus, bool serving) {
    CStatus copy = masterStatus;
    copy.bSlave = 1;
    if (serving)
        copy.szStatus.assign(kConnectedToMaster);
    return copy;
}

// The copies the master's previous report gave its clients: a client's
// block that holds one of them, or no status, holds nothing of its own. A
// state the job file gave it ("Receiving partition 1 of 2", "Finished") is
// the client's own.
class MasterCopies {
public:
    explicit MasterCopies(const CStatus& previousMaster)
        : m_plain(clientCopyOf(previousMaster, false)),
          m_serving(clientCopyOf(previousMaster, true)) {}
    bool holdsOnlyACopy(const CStatus& client) const {
        return client.fStatus == status_code::kNone || client == m_plain || client == m_serving;
    }

private:
    CStatus m_plain;
    CStatus m_serving;
};

} // namespace

bool ApplyMasterStatus(const CMasterStatus& report, CJob& job, ChangeJournal* changes) {
    CComputer* master = job.set.findComputer(report.uidMaster);
    if (!master)
        return false;
    const std::uint8_t jobStatus = job.fStatus;
    CJobIndex* masterEntry = job.findEntry(report.uidMaster);
    const ComputerChange masterChange(*master, masterEntry);
    const MasterCopies previousCopies(std::as_const(*master).masterStatus().status);
    const bool reportChanged = !(std::as_const(*master).masterStatus() == report);
    master->status = report.status;
    if (reportChanged)
        master->masterStatus().copyFrom(report);
    master->status.bSlave = 0;

    if (masterEntry)
        masterEntry->fStatus = report.status.fStatus;
    masterChange.recordInto(changes, reportChanged);
    const bool serving = masterEntry && masterEntry->fStatus == status_code::kMasterServing;
    const CStatus clientCopy = clientCopyOf(report.status, serving);

    for (const Uid& id : report.lstClients) {
        CComputer* client = job.set.findComputer(id);
        CJobIndex* e = job.findEntry(id);
        if (client) {
            const ComputerChange change(*client, e);
            // The master writes each client's own state into the job file;
            // its report's copy would hide that ("Connected to Master" for
            // the whole transfer), so it fills only blocks without one.
            if (previousCopies.holdsOnlyACopy(client->status))
                client->status = clientCopy;
            if (e)
                e->fStatus = report.status.fStatus;
            change.recordInto(changes);
        } else if (e) {
            e->fStatus = report.status.fStatus;
        }
    }

    for (const Uid& id : report.lstFailed) {
        CComputer* client = job.set.findComputer(id);
        if (!client || client->status.fStatus == status_code::kFailed)
            continue;
        CJobIndex* e = job.findEntry(id);
        const ComputerChange change(*client, e);
        client->status.fStatus = status_code::kFailed;
        client->status.szStatus.assign(kErrorDuringImaging);
        client->status.bSlave = 1;
        if (e)
            e->fStatus = status_code::kFailed;
        change.recordInto(changes);
    }

    job.RecomputeStatus();
    if (changes && job.fStatus != jobStatus)
        changes->record(&job);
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
    // Our masters replace this file under the queue directory lock after
    // reading it again, so a request written under it is never undone. A
    // master that knows nothing of the lock still reads the request.
    QueueDirectoryLock dirLock(dataDir);
    master.masterStatus().bContinue = 0;
    return master.masterStatus().writeFile(dataDir);
}

} // namespace obrix
