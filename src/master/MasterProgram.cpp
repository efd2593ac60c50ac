/*
 * Runs the master from start to exit: it writes a key pair or prints the dnsmasq configuration and
 * leaves, or else works the job queue. Before the queue it checks its settings, starts the boot
 * server, opens the control socket and closes the jobs of dead masters, in that order. Then each
 * round loads the queue afresh, picks one job and hands it to a MasterSession. The socket, the
 * signing key and the set of given-up jobs outlive the single sessions.
 */
#include "MasterProgram.h"

#include "BootServer.h"
#include "MasterSession.h"

#include "model/Status.h"
#include "monitor/MasterStatus.h"
#include "queue/Job.h"
#include "queue/JobQueue.h"
#include "queue/QueueDirectoryLock.h"
#include "queue/QueuePaths.h"
#include "remote/SigningKey.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unordered_set>

namespace obrix::master {

namespace {

// The result points into the queue, so it is valid only as long as that queue object lives. Null
// means there is nothing to do now, not that the queue is empty: held, incomplete or given-up jobs
// may remain.
CJob* nextJob(CJobQueue& queue, const std::unordered_set<Uid, UidHash>& givenUp) {
    for (CJob& j : queue) {
        if (givenUp.count(j.uid) || !j.contentComplete() || (j.fStatus & JOB_HELD) ||
            j.set.lstComputers.empty())
            continue;
        // The complete and failed bits are tested only after this call, so the choice does not
        // rest on the flags as they were loaded.
        j.RecomputeStatus();
        if (j.fStatus & (JOB_COMPLETE | JOB_FAILED))
            continue;
        return &j;
    }
    return nullptr;
}

// Waits for the next look at the queue, dropping what the clients send
// meanwhile: there is no job for them to join.
void idleFor(std::chrono::milliseconds d, SessionNetwork& network, const std::atomic<bool>& stop) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (!stop && std::chrono::steady_clock::now() < end) {
        // The short timeout bounds how long a stop request goes unnoticed to about 20 ms, however
        // long the queue poll is.
        pollfd p{network.fd(), POLLIN, 0};
        if (::poll(&p, 1, 20) > 0)
            network.drain();
    }
}

// Whether the master process a status file names is gone: no such process,
// or one that is not an obrix-master (the number was used again).
bool masterGone(std::uint32_t pid) {
    // Zero names no process and counts as gone; it must not reach kill, where 0 means the caller's
    // own process group. Our own number counts as alive.
    if (pid == 0 || pid == std::uint32_t(::getpid()))
        return pid == 0;
    // Signal 0 only tests for existence. Any error but ESRCH, such as EPERM for another user's
    // process, leaves the question to the name check below.
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return true;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!comm || !std::getline(comm, name))
        return false; // cannot tell: leave it be
    // The kernel cuts this name to 15 characters; "obrix-master" has 12 and so compares whole.
    return name != "obrix-master";
}

// The job a dead run left in progress: its unfinished computers failed, the
// finished ones kept, under the queue directory lock.
void failLeftOverJob(const std::filesystem::path& dataDir, const Uid& job, std::ostream& log) {
    CJobQueue queue(dataDir, false);
    if (!queue.LoadIndex(true))
        return;
    for (CJob& j : queue) {
        if (!(j.uid == job))
            continue;
        // The queue above was read without the lock and serves only to find the file name. The job
        // is read again under the lock, which is held until the rewrite is done, so a change made
        // in between is not overwritten. The uid is compared again because the file may hold
        // another job by now.
        QueueDirectoryLock dirLock(dataDir);
        CJob onDisk;
        onDisk.dataDir = dataDir;
        if (!onDisk.ReadJobFile(j.szFile) || !(onDisk.uid == job))
            return;
        if (onDisk.lstEntries.empty())
            onDisk.BuildEntries();
        std::size_t failed = 0, kept = 0;
        for (CComputer& c : onDisk.set.lstComputers) {
            CJobIndex* e = onDisk.findEntry(c.uid);
            // Only kFinished is spared: a computer in any other state, one that had already failed
            // included, gets the text below and is counted as failed.
            if (c.status.fStatus == status_code::kFinished) {
                ++kept;
                continue;
            }
            c.status.fStatus = status_code::kFailed;
            c.status.bSlave = 1;
            c.status.szStatus.assign("The master stopped during the transfer");
            if (e)
                e->fStatus = status_code::kFailed;
            ++failed;
        }
        if (onDisk.WriteJobFile())
            log << "obrix-master: job " << job.toString() << " was left in progress by a master "
                << "that stopped: " << failed << " computers failed, " << kept << " finished kept"
                << std::endl;
        return;
    }
}

// Master status files whose master process is gone: their jobs end failed
// for the computers that had not finished, and the files go.
void recoverLeftOverJobs(const std::filesystem::path& dataDir, std::ostream& log) {
    std::error_code ec;
    const auto queueDir = dataDir / std::string(kQueueDirName);
    // The paths are gathered first because the loop below removes files from the directory being
    // listed. With the error code, a directory that cannot be opened gives an empty list instead
    // of an exception.
    std::vector<std::filesystem::path> files;
    for (const auto& f : std::filesystem::directory_iterator(queueDir, ec))
        if (f.path().extension() == "." + std::string(kStatusExtension) && f.is_regular_file(ec) &&
            f.path().filename().string().front() != '.')
            files.push_back(f.path());
    for (const auto& path : files) {
        CMasterStatus st(path.string());
        if (!st.readFile())
            continue;
        // The process number lies in the four reserved bytes, lowest first, as
        // MasterSession::publish writes it: 4660 (0x1234) is stored as 34 12 00 00, and 0x34 |
        // 0x12 << 8 gives 4660 again.
        const std::uint32_t pid =
            std::uint32_t(st.abReserved[0]) | (std::uint32_t(st.abReserved[1]) << 8) |
            (std::uint32_t(st.abReserved[2]) << 16) | (std::uint32_t(st.abReserved[3]) << 24);
        if (!masterGone(pid))
            continue;
        // The job is ended before its status file goes: if this run dies in between, the file is
        // still there for the next start to find. The call takes and releases the directory lock
        // itself, so the lock below is taken only after it.
        failLeftOverJob(dataDir, st.uidJob, log);
        QueueDirectoryLock dirLock(dataDir);
        std::filesystem::remove(path, ec);
        log << "obrix-master: removed the status file " << path.filename().string()
            << " of a master that stopped" << std::endl;
    }
}

} // namespace

int makeSigningKey(const std::filesystem::path& file, std::ostream& log) {
    const std::filesystem::path pub = file.string() + ".pub";
    std::error_code ec;
    // symlink_status looks at the link itself, so a link that points nowhere also counts as
    // existing and no key is written through it.
    if (std::filesystem::exists(std::filesystem::symlink_status(file, ec)) ||
        std::filesystem::exists(std::filesystem::symlink_status(pub, ec))) {
        log << "obrix-master: " << (std::filesystem::exists(file, ec) ? file : pub).string()
            << " exists; not overwritten" << std::endl;
        return 1;
    }
    auto key = SigningKey::generate();
    if (!key) {
        log << "obrix-master: no random source for a new key" << std::endl;
        return 1;
    }
    std::string error;
    // The public file is written only once the private one has succeeded.
    if (!writeSigningKeyFile(file, *key, &error) ||
        !writePublicKeyFile(pub, key->publicKey(), &error)) {
        log << "obrix-master: " << error << std::endl;
        return 1;
    }
    log << "obrix-master: wrote the signing key " << file.string() << " and its public key "
        << pub.string() << " (for obrix-client --master-key)" << std::endl;
    return 0;
}

int runMaster(const MasterOptions& options, const std::atomic<bool>& stop, std::ostream& log) {
    if (!options.makeKeyFile.empty())
        return makeSigningKey(options.makeKeyFile, log);
    std::optional<BootServerSettings> boot;
    if (!options.pxeDir.empty()) {
        std::string error;
        boot = bootServerSettings(options, &error);
        if (!boot) {
            log << "obrix-master: " << error << std::endl;
            return 1;
        }
        // Printed before the data directory is looked at, so this works on a host without a job
        // queue. The text goes to standard output, apart from the log, and a failed write shows in
        // the exit code.
        if (options.printPxeConfig) {
            std::cout << bootServerConfig(*boot) << std::flush;
            return std::cout ? 0 : 1;
        }
    }
    std::error_code ec;
    const auto dataDir = std::filesystem::absolute(options.dataDir, ec);
    if (ec || !std::filesystem::is_directory(dataDir / "jobqueue")) {
        log << "obrix-master: no job queue in " << options.dataDir << std::endl;
        return 1;
    }
    std::optional<SigningKey> key;
    if (!options.signingKeyFile.empty()) {
        std::string error;
        key = readSigningKeyFile(options.signingKeyFile, &error);
        if (!key) {
            log << "obrix-master: " << error << std::endl;
            return 1;
        }
    }
    // Started before the master opens its own sockets, which dnsmasq must not
    // inherit.
    BootServer bootServer;
    std::string error;
    if (boot) {
        if (!bootServer.start(*boot, options.dnsmasq, &error)) {
            log << "obrix-master: " << error << std::endl;
            return 1;
        }
        log << "obrix-master: serving the clients' boot files of " << boot->dir.string() << " on "
            << boot->interface << " (dnsmasq as "
            << (boot->range ? "DHCP server of the range " + options.dhcpRange : "proxy DHCP")
            << " and TFTP server)" << std::endl;
    }
    // One socket and one memory of used nonces serve the whole run, so a join replayed from an
    // earlier job is still recognised in a later one.
    SessionNetwork network;
    if (!network.open(options, &error)) {
        log << "obrix-master: " << error << std::endl;
        return 1;
    }
    log << "obrix-master: working the queue of " << dataDir.string() << " on "
        << options.interface << (key ? " (messages signed)" : "") << std::endl;
    // This comes after the socket is open: a second master on the same host and port has failed
    // there and does not touch any status file.
    recoverLeftOverJobs(dataDir, log);
    // Jobs that could not be carried to an end are not taken again in this run.
    std::unordered_set<Uid, UidHash> givenUp;
    while (!stop) {
        if (boot)
            bootServer.checkRunning(log);
        // Loaded anew each round to see what changed on disk meanwhile. The job points into this
        // object, which therefore has to outlive the session below.
        CJobQueue queue(dataDir, false);
        // An index that cannot be loaded is treated like an empty queue: the run ends, or, when
        // following, tries again after the poll interval.
        CJob* job = queue.LoadIndex(true) ? nextJob(queue, givenUp) : nullptr;
        if (!job) {
            if (!options.follow)
                break;
            idleFor(options.poll, network, stop);
            continue;
        }
        job->dataDir = dataDir;
        MasterSession session(options, dataDir, *job, network, key ? &*key : nullptr, stop, log);
        // False comes back, for example, when the job file is gone or could not be rewritten.
        // Without the set, the next round could pick the same job again at once, without end.
        if (!session.run())
            givenUp.insert(job->uid);
    }
    log << "obrix-master: queue done" << std::endl;
    // Failed jobs do not change the exit code; their outcome is in the job files and the log.
    return 0;
}

} // namespace obrix::master
