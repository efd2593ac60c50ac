/*
 * Plays a master server that works through the job queue: it takes one job after another, moves
 * made-up statuses forward step by step and writes them where the console looks for them. Each
 * step changes the states in memory and then publishes them, first to the job file and then to the
 * master's report file. The report is also the way back, since the console asks for an abort
 * through it. A stop flag is checked between jobs and during every pause, and a job whose file has
 * gone is set aside for the rest of the run.
 */
#include "MasterSim.h"

#include "base/FixedText.h"
#include "model/Computer.h"
#include "model/Status.h"
#include "monitor/MasterStatus.h"
#include "queue/Job.h"
#include "queue/JobQueue.h"
#include "queue/JobWork.h"
#include "queue/QueueDirectoryLock.h"
#include "queue/QueuePaths.h"

#include <algorithm>
#include <ostream>
#include <system_error>
#include <thread>

namespace obrix::sim {

namespace {

// What the run knows of one computer. These states are the source from which the job file and the
// report are filled at each publish.
struct ComputerState {
    Uid uid;
    std::string name;
    bool master = false;
    bool failing = false;
    CStatus status;
    std::array<std::uint8_t, 6> node{};
};

// Every computer's network bytes are the loopback address, so that remote
// commands from a demo never leave this machine.
constexpr std::array<std::uint8_t, 4> kLoopback{127, 0, 0, 1};

// A made-up, locally administered hardware address per computer.
std::array<std::uint8_t, 6> madeUpNode(const Uid& uid) {
    // Four bytes come from the low 32 bits of the hash, so a computer keeps its address from job
    // to job within a run. The 0x02 in front marks the address as locally administered.
    const std::size_t h = UidHash{}(uid);
    return {
        0x02,           0x00, std::uint8_t(h >> 24), std::uint8_t(h >> 16), std::uint8_t(h >> 8),
        std::uint8_t(h)};
}

// Waits for one step and returns false when stopped meanwhile. It sleeps at most 20 ms at a time,
// so a long step does not delay a stop.
bool sleepStep(std::chrono::milliseconds step, const std::atomic<bool>& stop) {
    const auto end = std::chrono::steady_clock::now() + step;
    while (!stop) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            end - now, std::chrono::milliseconds(20)));
    }
    return false;
}

// A computer with one of these codes has its result, and setAll leaves it alone from then on.
bool finalCode(std::uint8_t code) {
    return code == status_code::kFinished || code == status_code::kFailed;
}

// One run of one job. The options, job, flag and log are held by reference and must outlive it. An
// object serves for a single run, because run() appends to m_computers.
class JobRun {
public:
    JobRun(const SimOptions& options, CJob& job, const std::atomic<bool>& stop, std::ostream& log)
        : m_options(options), m_job(job), m_stop(stop), m_log(log) {}

    // False when the job could not be carried to an end (its file went).
    // A job held or taken out just before it starts is not started (true).
    bool run();

private:
    bool publish();
    bool writeJobFile();
    bool abortRequested();
    void setAll(std::uint8_t code, std::uint8_t pct, const std::string& text, bool masterToo);
    bool end(const char* how, bool ended = true);

    const SimOptions& m_options;
    CJob& m_job;
    const std::atomic<bool>& m_stop;
    std::ostream& m_log;
    std::vector<ComputerState> m_computers;
    CMasterStatus m_report;
};

// Moves every computer that has no result yet to the same state. A client that failed early
// therefore keeps its code and text through later steps, through an abort and through the final
// "Finished".
void JobRun::setAll(std::uint8_t code, std::uint8_t pct, const std::string& text, bool masterToo) {
    for (ComputerState& c : m_computers) {
        if ((c.master && !masterToo) || finalCode(c.status.fStatus))
            continue;
        c.status.fStatus = code;
        c.status.pctComplete = pct;
        c.status.szStatus.assign(text);
    }
}

// The job file rewritten with each computer's status, flags and addresses.
bool JobRun::writeJobFile() {
    // Only these fields are set in the job passed in. A computer that is no longer found there is
    // skipped.
    return writeJobStatus(m_job, [this](CJob& onDisk) {
        for (const ComputerState& c : m_computers) {
            if (CJobIndex* e = onDisk.findEntry(c.uid)) {
                e->fStatus = c.status.fStatus;
                e->bMaster = c.master ? 1 : 0;
                e->netAddr = kLoopback;
                e->nodeAddr = c.node;
            }
            if (CComputer* pc = onDisk.set.findComputer(c.uid))
                pc->status = c.status;
        }
    });
}

// The job file goes first: when it can no longer be written, the report is not written either and
// the caller gives the job up.
bool JobRun::publish() {
    // run() makes the first computer the master, so the front entry is the one the report speaks
    // for.
    const ComputerState& master = m_computers.front();
    m_report.status = master.status;
    m_report.lstClients.clear();
    m_report.lstFailed.clear();
    for (const ComputerState& c : m_computers) {
        if (c.master)
            continue;
        (c.status.fStatus == status_code::kFailed ? m_report.lstFailed : m_report.lstClients)
            .push_back(c.uid);
    }
    if (!writeJobFile())
        return false;
    // The console writes this file only to ask for an abort, under the queue
    // directory lock; under the same lock the file is read again right
    // before it is replaced, and a request found there is kept, so that a
    // rewrite never undoes an abort.
    QueueDirectoryLock dirLock(m_job.dataDir);
    if (abortRequested())
        m_report.bContinue = 0;
    return m_report.writeFile(m_job.dataDir);
}

// Once seen, a request stays in m_report and the file is not read again. A report that cannot be
// read counts as no request.
bool JobRun::abortRequested() {
    if (m_report.bContinue == 0)
        return true;
    CMasterStatus onDisk(m_report.szPath);
    return onDisk.readFile() && onDisk.bContinue == 0;
}

bool JobRun::end(const char* how, bool ended) {
    // The report is removed however the job ended, and a failure to remove it is ignored. The
    // value of ended is passed through, so that run() can log and return in one statement.
    std::error_code ec;
    if (!m_report.szPath.empty())
        std::filesystem::remove(m_report.szPath, ec);
    m_log << "job " << m_job.uid.toString() << " (" << m_job.szDesc.view() << "): " << how
          << std::endl;
    return ended;
}

bool JobRun::run() {
    for (const CComputer& pc : m_job.set.lstComputers) {
        ComputerState c;
        c.uid = pc.uid;
        c.name = pc.szName.str();
        // True for the first computer only, as the list is still empty then.
        c.master = m_computers.empty();
        for (const std::string& f : m_options.failing)
            if (equalsNoCase(f, pc.szName.view()) || equalsNoCase(f, pc.szAlias.view()))
                c.failing = true;
        c.status.bSlave = c.master ? 0 : 1;
        c.node = madeUpNode(pc.uid);
        m_computers.push_back(c);
    }
    // Returning true keeps the job out of the given-up ones, so a job held at this moment can
    // still be taken once it is released.
    if (!jobMayStart(m_job))
        return true;
    ComputerState& master = m_computers.front();
    m_report.uidMaster = master.uid;
    m_report.uidJob = m_job.uid;
    m_report.bContinue = 1;
    m_report.nMaxBandwidth = 100;
    m_log << "job " << m_job.uid.toString() << " (" << m_job.szDesc.view() << "): started, "
          << master.name << " serving " << (m_computers.size() - 1) << " clients" << std::endl;

    // The master is set by hand here and in the loop, since its text differs from that of the
    // clients; setAll with false passes it over.
    master.status.fStatus = status_code::kMasterServing;
    master.status.szStatus.assign("Waiting for clients");
    // The stand-in's clients join at once.
    setAll(status_code::kJoined, 0, "Connecting to master", false);
    if (!publish())
        return end("job file gone, stopped", false);

    // An image without listed partitions is played as one, and at least one step is run, which
    // also keeps the divisions below from dividing by zero.
    const int parts = std::max<int>(1, int(m_job.set.imgBase.lstPartitions.size()));
    const int steps = std::max(1, m_options.stepsPerPartition);
    // Just past the middle: step 2 of 3, or step 11 of 20. A single step gives 1, so the failure
    // is never skipped.
    const int failAt = steps / 2 + 1;
    for (int p = 1; p <= parts; ++p) {
        for (int s = 1; s <= steps; ++s) {
            if (!sleepStep(m_options.step, m_stop))
                return end("interrupted", false);
            // Checked after each pause, so a request is answered within about one step.
            if (abortRequested()) {
                setAll(status_code::kFailed, 0, "Job aborted", true);
                m_report.nBcastSpeed = 0;
                // The result does not matter here, as the job ends either way.
                publish();
                return end("aborted at the console's request");
            }
            const std::uint8_t pctPart = std::uint8_t(s * 100 / steps);
            // Finished partitions count 100 each. In the second of 2 partitions, step 1 of 3 gives
            // pctPart 33 and a total of (100 + 33) / 2 = 66.
            const std::uint8_t pctTotal = std::uint8_t(((p - 1) * 100 + pctPart) / parts);
            const std::string of = std::to_string(p) + " of " + std::to_string(parts);
            m_report.nPart = std::uint8_t(p);
            m_report.pctPartComplete = pctPart;
            m_report.pctTotComplete = pctTotal;
            // Varies between 80 and 99 so that the display moves: partition 1, step 1 gives 80 +
            // 10 = 90.
            m_report.nBcastSpeed = std::uint16_t(80 + (p * 7 + s * 3) % 20);
            master.status.fStatus = status_code::kSending;
            master.status.pctComplete = pctTotal;
            master.status.szStatus.assign("Sending partition " + of);
            setAll(status_code::kSending, pctTotal, "Receiving partition " + of, false);
            if (p == 1 && s == failAt) {
                if (master.failing) {
                    setAll(status_code::kFailed, pctTotal, "Master failed", true);
                    publish();
                    return end("failed: the master failed");
                }
                // A failing client stops at the percentage just set. The next publish moves it
                // from lstClients to lstFailed, and the others carry on.
                for (ComputerState& c : m_computers)
                    if (c.failing && !c.master) {
                        c.status.fStatus = status_code::kFailed;
                        c.status.szStatus.assign("No response from client");
                    }
            }
            if (!publish())
                return end("job file gone, stopped", false);
        }
    }
    // Clients that failed on the way are skipped here, which is why the check below can still find
    // them.
    setAll(status_code::kFinished, 100, "Finished", true);
    m_report.nPart = 0;
    m_report.pctPartComplete = 100;
    m_report.pctTotComplete = 100;
    m_report.nBcastSpeed = 0;
    publish();
    const bool anyFailed = std::any_of(m_computers.begin(), m_computers.end(), [](auto& c) {
        return c.status.fStatus == status_code::kFailed;
    });
    return end(anyFailed ? "done, with failed computers" : "done");
}

} // namespace

// Returns 1 only when the data directory is missing. Failed or aborted jobs do not change the exit
// code.
int runMasterSim(const SimOptions& options, const std::atomic<bool>& stop, std::ostream& log) {
    std::error_code ec;
    const std::filesystem::path dataDir = std::filesystem::absolute(options.dataDir, ec);
    if (ec || !std::filesystem::is_directory(dataDir)) {
        log << "obrix-master-sim: no data directory " << options.dataDir << std::endl;
        return 1;
    }
    // Jobs that could not be carried to an end are not taken again in this run.
    GivenUpJobs givenUp;
    while (!stop) {
        // Read afresh in each round, so that changes made by other processes are seen. The job
        // points into this queue and is used only within the round.
        CJobQueue queue(dataDir, false);
        CJob* job = queue.LoadIndex(true) ? nextJob(queue, givenUp) : nullptr;
        // An index that cannot be loaded is treated like an empty queue: the run ends, or tries
        // again later when following.
        if (!job) {
            if (!options.follow)
                break;
            // At least 100 ms, so that a short step does not make the idle loop read the queue
            // without pause.
            sleepStep(std::max(options.step, std::chrono::milliseconds(100)), stop);
            continue;
        }
        // Without this the same job would be chosen again in the next round, and the loop might
        // never get past it.
        if (!JobRun(options, *job, stop, log).run())
            givenUp.insert(job->uid);
    }
    log << "queue done" << std::endl;
    return 0;
}

} // namespace obrix::sim
