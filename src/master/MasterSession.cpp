#include "MasterSession.h"

#include "ImageAccess.h"

#include "queue/QueueDirectoryLock.h"

#include "base/ByteStream.h"
#include "base/FixedText.h"
#include "base/PrintableText.h"
#include "base/RandomBytes.h"
#include "base/Sha256.h"
#include "cloning/SenderProgress.h"
#include "disk/RestoreLayout.h"
#include "model/Address.h"
#include "model/Computer.h"
#include "personalise/ComputerSettings.h"
#include "queue/Job.h"
#include "queue/JobWork.h"
#include "remote/ChildProcess.h"
#include "remote/RemoteProcedures.h"
#include "remote/RemoteTransport.h"
#include "remote/WakeOnLan.h"

#include <openssl/crypto.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace obrix::master {

namespace {

using status_code::kAwaitingReports;
using status_code::kJoined;
using status_code::kSending;
using status_code::kWaitingForClient;
constexpr std::size_t kNonceMemory = 4096;

std::string hexMac(const NodeAddress& m) {
    return formatNodeAddress(m);
}

std::string ipText(const std::array<std::uint8_t, 4>& a) {
    return FormatDottedAddress(IpAddress{a});
}

bool finalCode(std::uint8_t code) {
    return code == status_code::kFinished || code == status_code::kFailed;
}

control::Nonce randomNonce() {
    control::Nonce n{};
    fillRandom(n.data(), n.size());
    return n;
}

bool sameNonce(const control::Nonce& a, const control::Nonce& b) {
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The hardware address the system has resolved for an IPv4 address (its
// neighbour table), when it has one: a host that claims another's MAC from
// an address of its own is found out once we have talked to it.
std::optional<NodeAddress> neighbourMac(const std::array<std::uint8_t, 4>& ip) {
    FILE* f = std::fopen("/proc/net/arp", "re");
    if (!f)
        return std::nullopt;
    const std::string want = ipText(ip);
    std::optional<NodeAddress> found;
    char line[256];
    bool header = true;
    while (!found && std::fgets(line, sizeof line, f)) {
        if (header) {
            header = false;
            continue;
        }
        char addr[64], type[16], flags[16], hw[64];
        if (std::sscanf(line, "%63s %15s %15s %63s", addr, type, flags, hw) != 4 || addr != want)
            continue;
        if ((std::strtoul(flags, nullptr, 16) & 0x2) == 0) // not resolved (yet)
            continue;
        found = parseNodeAddress(hw);
    }
    std::fclose(f);
    return found;
}

// The fewest 512-byte blocks a disk needs to take the image under the plan,
// above a size that was refused: the image is only checked against the
// clients' disks when the largest disk a partition table holds takes it.
// Nothing for a disk at least that large.
std::optional<std::uint64_t> smallestDiskTaking(const ImageInfo& info, const CImageRef& plan,
                                                std::uint64_t refused) {
    std::uint64_t lo = refused, hi = 0xFFFFFFFFu;
    if (lo >= hi)
        return std::nullopt;
    while (hi - lo > 1) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        std::string ignored;
        (disk::planRestore(info, mid, &plan, &ignored) ? hi : lo) = mid;
    }
    return hi;
}

} // namespace

SessionNetwork::~SessionNetwork() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SessionNetwork::open(const MasterOptions& o, std::string* error) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(o.controlPort));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // No SO_REUSEADDR: a second master on this host and port must fail to
    // start rather than share the clients' joins with the first.
    if (m_fd < 0 || ::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        *error = std::string("control socket: ") + std::strerror(errno);
        return false;
    }
    // Joins are taken from the clients' interface only where the system
    // lets us say so (it needs privileges); the interface name is checked.
    if (o.interface.size() >= IFNAMSIZ || ::if_nametoindex(o.interface.c_str()) == 0) {
        *error = "no such interface: " + o.interface;
        return false;
    }
    ::setsockopt(m_fd, SOL_SOCKET, SO_BINDTODEVICE, o.interface.c_str(),
                 static_cast<socklen_t>(o.interface.size()));
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        const int e = errno;
        *error = e == EADDRINUSE
                     ? "control port " + std::to_string(o.controlPort) +
                           " is already in use: is another obrix-master running on this host?"
                     : "cannot listen on port " + std::to_string(o.controlPort) + ": " +
                           std::strerror(e);
        return false;
    }
    return true;
}

void SessionNetwork::drain() {
    std::array<std::uint8_t, 64> buf{};
    while (::recv(m_fd, buf.data(), buf.size(), MSG_DONTWAIT) >= 0) {
    }
}

void SessionNetwork::useNonce(const control::Nonce& n) {
    if (!m_nonces.insert(n).second)
        return;
    m_nonceOrder.push_back(n);
    if (m_nonceOrder.size() > kNonceMemory) {
        m_nonces.erase(m_nonceOrder.front());
        m_nonceOrder.pop_front();
    }
}

MasterSession::MasterSession(const MasterOptions& options, std::filesystem::path dataDir, CJob& job,
                             SessionNetwork& network, const SigningKey* key,
                             const std::atomic<bool>& stop, std::ostream& log)
    : m_o(options), m_dataDir(std::move(dataDir)), m_job(job), m_net(network), m_key(key),
      m_stop(stop), m_log(log) {}

MasterSession::~MasterSession() {
    stopSender();
    if (m_imageFd >= 0)
        ::close(m_imageFd);
}

void MasterSession::stopSender() {
    if (m_senderPid > 0) {
        ::kill(-m_senderPid, SIGTERM); // the sender runs in a process group of its own
        int status = 0;
        ::waitpid(m_senderPid, &status, 0);
        m_senderPid = -1;
    }
}

void MasterSession::event(const std::string& text) {
    m_log << "job " << m_job.uid.toString() << " (" << printableText(m_job.szDesc.view())
          << "): " << text << std::endl;
}

std::size_t MasterSession::clientCount() const {
    std::size_t n = 0;
    for (const auto& c : m_computers)
        n += c.hasClient && c.confirmed ? 1 : 0;
    return n;
}

std::size_t MasterSession::readyCount() const {
    std::size_t n = 0;
    for (const auto& c : m_computers)
        n += c.ready && !finalCode(c.status.fStatus) ? 1 : 0;
    return n;
}

MasterSession::Computer* MasterSession::byMac(const NodeAddress& mac) {
    for (auto& c : m_computers)
        if (c.hasClient && c.mac == mac)
            return &c;
    return nullptr;
}

void MasterSession::setStatus(CStatus& status, std::uint8_t code, const std::string& text) {
    status.fStatus = code;
    // The field holds 79 characters; a longer reason ends on a word there
    // and is in the log whole.
    status.szStatus.assign(shortenedOnWord(text, decltype(status.szStatus)::maxLength));
}

void MasterSession::fail(Computer& c, const std::string& text) {
    if (finalCode(c.status.fStatus))
        return;
    setStatus(c.status, status_code::kFailed, text);
    event(c.name + " failed: " + text);
}

void MasterSession::setMasterStatus(std::uint8_t code, std::uint8_t pct, const std::string& text) {
    m_sessionStatus.bSlave = 0;
    m_sessionStatus.pctComplete = pct;
    setStatus(m_sessionStatus, code, text);
}

CStatus MasterSession::masterComputerStatus() const {
    CStatus s = m_computers[std::size_t(m_master)].status;
    if (!finalCode(s.fStatus))
        s = m_sessionStatus; // until it has an outcome of its own
    s.bSlave = 0;
    return s;
}

// Reads the job file afresh (the console may have renamed or held the job
// meanwhile) and rewrites it whole with each computer's status, flag and
// addresses.
bool MasterSession::writeJobFile() {
    return writeJobStatus(m_job, [this](CJob& onDisk) {
        for (std::size_t i = 0; i < m_computers.size(); ++i) {
            const Computer& c = m_computers[i];
            const bool isMaster = int(i) == m_master;
            CStatus status = c.status;
            status.bSlave = isMaster ? 0 : 1;
            // While the master status file is there, the master computer shows
            // the session's status in both files.
            if (isMaster && m_reportWritten)
                status = masterComputerStatus();
            if (CJobIndex* e = onDisk.findEntry(c.uid)) {
                e->fStatus = status.fStatus;
                e->bMaster = isMaster ? 1 : 0;
                if (c.hasClient) {
                    e->netAddr = c.broadcast;
                    e->nodeAddr = c.mac;
                }
            }
            if (CComputer* pc = onDisk.set.findComputer(c.uid))
                pc->status = status;
        }
    });
}

bool MasterSession::publish() {
    if (m_master < 0 || m_computers[std::size_t(m_master)].status.fStatus == status_code::kFailed)
        chooseMasterComputer();
    if (m_master < 0) {
        // No master computer yet: nothing for a status file to name.
        return writeJobFile();
    }
    m_report.uidMaster = m_computers[std::size_t(m_master)].uid;
    m_report.uidJob = m_job.uid;
    // The run that wrote this file, for a later run that finds it left over.
    const std::uint32_t pid = std::uint32_t(::getpid());
    m_report.abReserved = {std::uint8_t(pid), std::uint8_t(pid >> 8), std::uint8_t(pid >> 16),
                           std::uint8_t(pid >> 24)};
    m_report.lstClients.clear();
    m_report.lstFailed.clear();
    for (std::size_t i = 0; i < m_computers.size(); ++i) {
        const Computer& c = m_computers[i];
        if (int(i) == m_master)
            continue;
        if (c.status.fStatus == status_code::kFailed)
            m_report.lstFailed.push_back(c.uid);
        else if (c.hasClient)
            m_report.lstClients.push_back(c.uid);
    }
    {
        // The console writes this file only to ask for an abort. It is read
        // again right before each rewrite, and a request found there is kept
        // in what is written, so that a rewrite never undoes an abort that
        // came in since the last look.
        QueueDirectoryLock dirLock(m_dataDir);
        if (abortRequested())
            m_report.bContinue = 0;
        const bool first = !m_reportWritten;
        m_reportWritten = true;
        m_report.status = masterComputerStatus();
        if (!m_report.writeFile(m_dataDir)) {
            m_reportWritten = !first;
            return false;
        }
    }
    return writeJobFile();
}

bool MasterSession::abortRequested() {
    if (m_report.bContinue == 0)
        return true;
    if (!m_reportWritten)
        return false;
    CMasterStatus onDisk(m_report.szPath);
    return onDisk.readFile() && onDisk.bContinue == 0;
}

bool MasterSession::abortAll(const std::string& why) {
    event("aborting: " + why);
    if (m_senderPid > 0)
        ::kill(-m_senderPid, SIGTERM);
    for (int i = 0; i < 3; ++i)
        sendAll(control::Type::Abort, why);
    for (auto& c : m_computers)
        fail(c, why);
    m_report.nBcastSpeed = 0;
    setMasterStatus(status_code::kFailed, m_report.pctTotComplete, why);
    return finish();
}

void MasterSession::sendTo(const Computer& c, control::Message m) {
    m.session = m_session;
    m.mac = c.mac;
    sendDatagram(m, c.ip, c.port);
}

void MasterSession::sendDatagram(const control::Message& m, const std::array<std::uint8_t, 4>& ip,
                                 std::uint16_t port) {
    const auto bytes = control::encode(m, m_key);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    std::memcpy(&to.sin_addr, ip.data(), 4);
    ::sendto(m_net.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void MasterSession::sendAll(control::Type type, const std::string& text) {
    for (const auto& c : m_computers) {
        if (!c.hasClient)
            continue;
        control::Message m;
        m.type = type;
        m.text = text;
        m.dataPort = static_cast<std::uint16_t>(m_o.dataPort);
        sendTo(c, m);
    }
}

void MasterSession::chooseMasterComputer() {
    if (m_started && m_master >= 0)
        return; // the console follows one master computer through the transfer
    for (std::size_t i = 0; i < m_computers.size(); ++i) {
        const Computer& c = m_computers[i];
        if (c.hasClient && c.confirmed && c.accepted && !finalCode(c.status.fStatus)) {
            if (int(i) != m_master) {
                m_master = int(i);
                event(c.name + " reports for the job");
            }
            return;
        }
    }
}

void MasterSession::refuse(const control::Message& join, const std::array<std::uint8_t, 4>& from,
                           std::uint16_t port, const std::string& why, bool retry) {
    control::Message r;
    r.type = control::Type::Refuse;
    r.nonce = join.nonce;
    r.retry = retry;
    // A client refused for good does what an imaged one does.
    r.after = retry ? control::After::Wait : afterwards();
    r.text = why;
    Computer to;
    to.mac = join.mac;
    to.ip = from;
    to.port = port;
    sendTo(to, r);
}

control::After MasterSession::afterwards() const {
    return m_o.after == "reboot" ? control::After::Reboot
           : m_o.after == "exit" ? control::After::Exit
                                 : control::After::Wait;
}

void MasterSession::sendAssign(const Computer& c) {
    control::Message a;
    a.type = control::Type::Assign;
    a.nonce = c.nonce;
    a.token = c.token;
    a.computer = c.uid;
    a.job = m_job.uid;
    a.name = c.name;
    a.imageSize = m_imageSize;
    a.dataPort = static_cast<std::uint16_t>(m_o.dataPort);
    a.imageRef = m_plan;
    a.settings = c.settings;
    sendTo(c, a);
}

// The computer a new join may take: the one its MAC was imaged as before
// (a machine imaged again keeps its name), or else the next without a client.
MasterSession::Computer* MasterSession::computerFor(const control::Message& join) {
    for (auto& k : m_computers)
        if (!k.hasClient && k.recordedNode == join.mac && !finalCode(k.status.fStatus))
            return &k;
    for (auto& k : m_computers)
        if (!k.hasClient && !finalCode(k.status.fStatus))
            return &k;
    return nullptr;
}

void MasterSession::takeClient(Computer& c, const control::Message& join,
                               const std::array<std::uint8_t, 4>& from, std::uint16_t port) {
    const bool replacing = c.hasClient;
    c.hasClient = true;
    c.mac = join.mac;
    c.ip = from;
    c.port = port;
    c.nonce = join.nonce;
    c.token = randomNonce();
    c.lastHeard = Clock::now();
    c.ready = false;
    c.confirmed = false;
    m_net.useNonce(join.nonce);
    const std::uint32_t addr = (std::uint32_t(join.ipv4[0]) << 24) |
                               (std::uint32_t(join.ipv4[1]) << 16) |
                               (std::uint32_t(join.ipv4[2]) << 8) | join.ipv4[3];
    const std::uint32_t mask = join.prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - join.prefix);
    const std::uint32_t bcast = addr | ~mask;
    c.broadcast = {std::uint8_t(bcast >> 24), std::uint8_t(bcast >> 16), std::uint8_t(bcast >> 8),
                   std::uint8_t(bcast)};
    setStatus(c.status, kJoined, "Connected to Master");
    event(c.name + (replacing ? " is now " : " is ") + hexMac(join.mac) + " at " +
          ipText(join.ipv4) + "/" + std::to_string(join.prefix) + " (port " + std::to_string(port) +
          "), disk " + std::to_string(join.diskSize) + " bytes");
    std::string why;
    c.accepted = !m_imageInfo ||
                 disk::planRestore(*m_imageInfo, join.diskSize / 512, &m_job.set.imgBase, &why);
    if (!c.accepted) {
        // The status field holds the sizes; the log has the whole reason.
        event(c.name + "'s disk cannot take the image under the set's plan: " + why);
        const auto needed =
            smallestDiskTaking(*m_imageInfo, m_job.set.imgBase, join.diskSize / 512);
        if (needed)
            fail(c, "Disk too small: " + std::to_string((*needed + 2047) / 2048) + " MB needed, " +
                        std::to_string(join.diskSize >> 20) + " MB present");
        else
            fail(c, "The disk cannot take the image: " + why);
    }
    chooseMasterComputer();
}

void MasterSession::join(const control::Message& m, const std::array<std::uint8_t, 4>& from,
                         std::uint16_t port) {
    // A join says where it comes from: one sent again from another host
    // (heard on the broadcast and replayed) does not match its source.
    if (m.session != 0 || m.ipv4 != from)
        return;
    Computer* c = byMac(m.mac);
    if (c && sameNonce(c->nonce, m.nonce)) {
        // The same join again: its answer was lost, or it is a copy sent
        // from elsewhere, which gets nothing.
        if (c->ip != from || c->port != port)
            return;
        c->lastHeard = Clock::now();
        if (finalCode(c->status.fStatus))
            refuse(m, from, port, c->status.szStatus.str(), false);
        else if (m_started)
            refuse(m, from, port, "The job has started", true);
        else
            sendAssign(*c);
        return;
    }
    // A nonce answered before (in this job or an earlier one): a replay.
    if (m_net.nonceUsed(m.nonce))
        return;
    if (m_started) {
        m_net.useNonce(m.nonce);
        if (m_toldStarted.insert(hexMac(m.mac)).second)
            event("told " + hexMac(m.mac) + " that the job has started");
        refuse(m, from, port, "The job has started", true);
        return;
    }
    if (c && !finalCode(c->status.fStatus)) {
        // A newer join from a MAC that has a client: the client restarted
        // (a new port), or someone else claims its MAC. It takes the place
        // only once the client it had has stopped answering.
        if (Clock::now() - c->lastHeard < std::chrono::seconds(m_o.clientTimeout)) {
            if (Clock::now() - c->lastIgnoredJoin >= std::chrono::seconds(5)) {
                c->lastIgnoredJoin = Clock::now();
                event("join of " + hexMac(m.mac) + " from " + ipText(from) + " port " +
                      std::to_string(port) + " waits: " + c->name + "'s client still answers");
            }
            return;
        }
        takeClient(*c, m, from, port);
    } else if (c) {
        // Its computer has an outcome (refused, failed): the client hears why.
        m_net.useNonce(m.nonce);
        refuse(m, from, port, c->status.szStatus.str(), false);
        return;
    } else {
        c = computerFor(m);
        if (!c) {
            m_net.useNonce(m.nonce);
            event("refused " + hexMac(m.mac) + ": every computer has a client");
            refuse(m, from, port, "Every computer of the job has a client", true);
            return;
        }
        takeClient(*c, m, from, port);
    }
    if (finalCode(c->status.fStatus))
        refuse(m, from, port, c->status.szStatus.str(), false);
    else
        sendAssign(*c);
}

void MasterSession::dropSilentClients() {
    const auto now = Clock::now();
    for (auto& c : m_computers) {
        if (!c.hasClient || finalCode(c.status.fStatus) ||
            now - c.lastHeard < std::chrono::seconds(m_o.clientTimeout))
            continue;
        event(c.name + "'s client " + hexMac(c.mac) +
              (c.confirmed ? " stopped" : " never started") +
              " answering; the computer waits for the next client");
        release(c);
    }
}

// A client dropped for its silence that is heard again before the start,
// from where it joined and with its token: it is still waiting for the
// start (it never joins again by itself), so it gets its computer back if
// no other client has taken it meanwhile.
MasterSession::Computer* MasterSession::answersAgain(const control::Message& m,
                                                     const std::array<std::uint8_t, 4>& from,
                                                     std::uint16_t port) {
    for (auto& c : m_computers) {
        if (c.hasClient || finalCode(c.status.fStatus) || c.mac != m.mac || c.ip != from ||
            c.port != port || !sameNonce(c.token, m.token))
            continue;
        c.hasClient = true;
        c.accepted = true; // its disk took the image when it joined
        c.lastHeard = Clock::now();
        setStatus(c.status, kJoined, "Connected to Master");
        event(c.name + "'s client " + hexMac(c.mac) + " answers again");
        return &c;
    }
    return nullptr;
}

bool MasterSession::heldBy(const control::Message& m) const {
    if (m.session != m_session)
        return false;
    for (const auto& c : m_computers)
        if (c.hasClient && c.mac == m.mac && sameNonce(c.token, m.token))
            return true;
    return false;
}

// The client of an alive that holds no computer of this job still waits for
// a start: it was dropped for its silence and its computer went to another
// client, the job started without it, or its job has ended (this run's or
// an earlier one's). It is told so, where the alive came from, with its own
// session and token, and joins again. A client found claiming another's MAC
// is not.
void MasterSession::releaseStray(const control::Message& m, const std::array<std::uint8_t, 4>& from,
                                 std::uint16_t port) {
    if (m.session == m_session && m_revoked.count(m.token))
        return;
    control::Message r;
    r.type = control::Type::Release;
    r.session = m.session;
    r.mac = m.mac;
    r.token = m.token;
    r.text = m.session != m_session ? "The job it was assigned to has ended"
             : m_started            ? "The job started without it"
                                    : "Its computer went to another client while it was silent";
    if (m_toldReleased.size() >= kNonceMemory)
        m_toldReleased.clear(); // the log is all it is for
    if (m_toldReleased.insert(m.token).second)
        event("told " + hexMac(m.mac) + " at " + ipText(from) + " port " + std::to_string(port) +
              " that it holds no computer: " + r.text);
    sendDatagram(r, from, port);
}

void MasterSession::release(Computer& c) {
    c.hasClient = false;
    c.accepted = false;
    c.ready = false;
    c.confirmed = false;
    setStatus(c.status, kWaitingForClient, "Waiting for a client");
    if (int(&c - m_computers.data()) == m_master) {
        m_master = -1;
        chooseMasterComputer();
    }
}

void MasterSession::takeReport(Computer& c, const control::Message& m) {
    if (m.ok && !m_lastByteSent)
        return; // not before the last byte is out: the client asks again
    control::Message ack;
    ack.type = control::Type::Ack;
    ack.after = afterwards();
    sendTo(c, ack);
    if (c.reported)
        return;
    c.reported = true;
    if (m.ok && !finalCode(c.status.fStatus)) {
        if (m.bytes != m_imageSize || !m_digestKnown ||
            CRYPTO_memcmp(m.imageDigest.data(), m_digest.data(), m_digest.size()) != 0) {
            fail(c, "The client's report does not match the image sent (" +
                        std::to_string(m.bytes) + " of " + std::to_string(m_imageSize) + " bytes)");
            return;
        }
        c.status.pctComplete = 100;
        // Restored: "Finished", or what the personalisation says of the restored system.
        const bool personalised = m.personalisation != control::Personalisation::None;
        setStatus(c.status, status_code::kFinished,
                  personalised && !m.text.empty() ? printableText(m.text) : "Finished");
        event(c.name + " restored " + std::to_string(m.bytes) + " bytes" +
              (personalised ? "; " + printableText(m.detail.empty() ? m.text : m.detail) : ""));
    } else if (!m.ok) {
        if (!m.detail.empty())
            event(c.name + ": " + printableText(m.detail));
        fail(c, m.text.empty() ? std::string("Failed") : printableText(m.text));
    }
}

void MasterSession::handle(const control::Message& m, const std::array<std::uint8_t, 4>& from,
                           std::uint16_t port) {
    if (control::fromMaster(m.type))
        return;
    if (m.type == control::Type::Join) {
        join(m, from, port);
        return;
    }
    Computer* c = m.session == m_session ? byMac(m.mac) : nullptr;
    if (!c && !m_started && m.session == m_session)
        c = answersAgain(m, from, port);
    if (m.type == control::Type::Alive && !heldBy(m)) {
        releaseStray(m, from, port);
        return;
    }
    if (m.session != m_session)
        return;
    // Later messages come from where the client joined, with the token it
    // was given, or not at all.
    if (!c || c->ip != from || c->port != port || !sameNonce(c->token, m.token))
        return;
    if (!c->confirmed && !m_started) {
        // The token came back from where the client joined: the address is
        // its own. Once the system has resolved that address, its hardware
        // address must be the MAC the join claimed.
        const auto hw = neighbourMac(from);
        if (hw && *hw != c->mac) {
            event("the client at " + ipText(from) + " claims " + hexMac(c->mac) +
                  " but its address belongs to " + hexMac(*hw) + "; not taken");
            m_revoked.insert(c->token); // not told to join again either
            release(*c);
            c->token = randomNonce(); // nothing it sends takes the computer back
            return;
        }
        c->confirmed = true;
        chooseMasterComputer();
    }
    c->lastHeard = Clock::now();
    if (m.type == control::Type::Ready && m_started)
        c->ready = true;
    else if (m.type == control::Type::Report)
        takeReport(*c, m);
}

bool MasterSession::pollControl(int timeoutMs) {
    pollfd p{m_net.fd(), POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    std::vector<std::uint8_t> buf(control::kMaxDatagram + 1);
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(m_net.fd(), buf.data(), buf.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            return true;
        auto m = control::decode({buf.data(), std::size_t(n)});
        if (!m)
            continue;
        std::array<std::uint8_t, 4> ip{};
        std::memcpy(ip.data(), &from.sin_addr, 4);
        handle(*m, ip, ntohs(from.sin_port));
    }
}

bool MasterSession::preparePlan() {
    ByteWriter w;
    if (!m_job.set.imgBase.write(w))
        return false;
    m_plan.assign(w.buffer().begin(), w.buffer().end());
    // The largest assignment (a name of the longest kind) must fit in one
    // datagram, or no client could be told its plan.
    control::Message a;
    a.type = control::Type::Assign;
    a.name.assign(control::kMaxText, 'x');
    a.imageRef = m_plan;
    return !control::encode(a, m_key).empty();
}

bool MasterSession::prepareImage(std::string* why) {
    std::string path = m_job.set.imgBase.szPath.str();
    std::replace(path.begin(), path.end(), '\\', '/');
    m_image =
        std::filesystem::path(path).is_absolute() ? std::filesystem::path(path) : m_dataDir / path;
    std::vector<std::filesystem::path> dirs = m_o.imageDirs;
    if (dirs.empty())
        dirs.push_back(m_dataDir);
    for (auto& d : dirs)
        if (d.is_relative())
            d = std::filesystem::absolute(d);
    m_imageFd = openImageBeneath(m_image, dirs, why);
    if (m_imageFd < 0)
        return false;
    struct stat st {};
    if (::fstat(m_imageFd, &st) != 0) {
        *why = "Cannot read the image file " + m_image.string() + ": " + std::strerror(errno);
        return false;
    }
    m_imageSize = static_cast<std::uint64_t>(st.st_size);
    auto info = std::make_unique<ImageInfo>();
    if (!readImageLeadingPart(m_imageFd, m_image, *info, why))
        return false;
    // Only an image the plan fits on the largest disk a partition table
    // holds is checked against each client's disk; what is wrong with any
    // other is the client's restore to say.
    std::string ignored;
    if (disk::planRestore(*info, 0xFFFFFFFFu, &m_job.set.imgBase, &ignored))
        m_imageInfo = std::move(info);
    // The partitions' shares of the stream, by their recorded sizes.
    std::uint64_t weights = 0;
    std::vector<std::uint64_t> w;
    for (const auto& p : m_job.set.imgBase.lstPartitions) {
        w.push_back(std::uint64_t(std::max<int>(1, p.nOrigSize)));
        weights += w.back();
    }
    if (w.empty()) {
        w.push_back(1);
        weights = 1;
    }
    std::uint64_t sum = 0;
    for (std::uint64_t x : w) {
        sum += x;
        m_partitionEnds.push_back(m_imageSize * sum / weights);
    }
    return true;
}

bool MasterSession::run() {
    fillRandom(&m_session, sizeof m_session);
    for (const CComputer& pc : m_job.set.lstComputers) {
        Computer c;
        c.uid = pc.uid;
        c.name = pc.szName.str();
        // Settings the client could not take back are not sent: the restore
        // goes ahead and the system keeps the image's own.
        if (auto record = encodeComputerSettings(settingsForComputer(m_job.set, pc)))
            c.settings.assign(record->begin(), record->end());
        if (const CJobIndex* e = m_job.findEntry(pc.uid)) {
            c.recordedNode = e->nodeAddr;
            c.recordedNetwork = e->netAddr;
        }
        setStatus(c.status, kWaitingForClient, "Waiting for a client");
        m_computers.push_back(c);
    }
    m_report.bContinue = 1;
    m_report.nMaxBandwidth = static_cast<std::uint16_t>(m_o.maxBandwidth);
    event("started: " + std::to_string(m_computers.size()) + " computers");

    if (!preparePlan()) {
        for (auto& c : m_computers)
            fail(c, "The set's partition plan is too large to send to the clients");
        finish();
        return true;
    }
    std::string why;
    if (!prepareImage(&why)) {
        event(why);
        for (auto& c : m_computers)
            fail(c, why);
        finish();
        return true;
    }
    // What came in before this job began is stale: its clients ask again.
    m_net.drain();
    if (!publish()) {
        event("job file gone, stopped");
        return false;
    }
    if (!waitForClients())
        return m_stop ? false : true;
    if (!startClients())
        return true;
    if (!sendImage())
        return true;
    return finish();
}

void MasterSession::wakeComputers(bool silentOnly) {
    std::vector<WakeTarget> targets;
    for (const auto& c : m_computers) {
        if (finalCode(c.status.fStatus) || (silentOnly && c.hasClient))
            continue;
        const RemoteTarget recorded{c.recordedNetwork, c.recordedNode, c.uid};
        // Clear Status keeps the node address and sets the network to
        // FF FF FF FF: such a computer is woken on the limited broadcast.
        const bool cleared =
            c.recordedNetwork == std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF};
        if ((hasRecordedAddress(recorded) || cleared) && isWakeableNode(c.recordedNode))
            targets.push_back(WakeTarget{c.recordedNetwork, c.recordedNode});
    }
    if (targets.empty())
        return;
    UdpRemoteTransport transport(static_cast<std::uint16_t>(m_o.wakePort));
    const WakeResult result = sendWakeOnLan(targets, transport);
    event("woke " + std::to_string(result.sent) + " computer(s)");
    for (const auto& failure : result.failures)
        event("not woken: " + failure);
}

bool MasterSession::waitForClients() {
    const auto started = Clock::now();
    std::string shown;
    // Computers that were off are woken; those that missed the first packet
    // (a switch port still coming up) get a second one.
    bool wokeAgain = !m_o.wake;
    if (m_o.wake)
        wakeComputers(false);
    auto nextAbortCheck = Clock::now();
    while (!m_stop) {
        pollControl(200);
        dropSilentClients();
        if (!wokeAgain && Clock::now() - started >= m_o.wakeAgain) {
            wokeAgain = true;
            wakeComputers(true);
        }
        const std::size_t joined = clientCount();
        const std::string text = "Waiting for clients: " + std::to_string(joined) + " of " +
                                 std::to_string(m_computers.size()) + " joined";
        std::string state = text;
        for (const auto& c : m_computers)
            state += char('0' + c.status.fStatus % 10);
        if (state != shown) {
            shown = state;
            setMasterStatus(status_code::kMasterServing, 0, text);
            if (!publish()) {
                event("job file gone, stopped");
                return false;
            }
        }
        if (Clock::now() >= nextAbortCheck) {
            nextAbortCheck = Clock::now() + std::chrono::milliseconds(500);
            if (abortRequested()) {
                abortAll("Job aborted");
                return false;
            }
        }
        std::size_t open = 0, pending = 0, accepted = 0;
        for (const auto& c : m_computers) {
            if (finalCode(c.status.fStatus))
                continue;
            open += c.hasClient ? 0 : 1;
            pending += c.hasClient && !c.confirmed ? 1 : 0;
            accepted += c.hasClient && c.confirmed ? 1 : 0;
        }
        const bool waited =
            m_o.waitSeconds && Clock::now() - started >= std::chrono::seconds(*m_o.waitSeconds);
        if ((open == 0 && pending == 0 && accepted > 0) ||
            (accepted > 0 && (m_o.startNow || waited)))
            return true;
        if (open == 0 && pending == 0 && accepted == 0) {
            // Every computer has an outcome already (every disk refused).
            finish();
            return false;
        }
        if (waited && accepted == 0) {
            for (auto& c : m_computers)
                fail(c, "No client joined within " + std::to_string(*m_o.waitSeconds) + " s");
            finish();
            return false;
        }
    }
    for (auto& c : m_computers)
        fail(c, "Master stopped");
    finish();
    return false;
}

bool MasterSession::startClients() {
    for (auto& c : m_computers)
        if (c.hasClient && !c.confirmed && !finalCode(c.status.fStatus))
            release(c);
    m_started = true;
    std::size_t without = 0;
    for (auto& c : m_computers)
        if (!c.hasClient && !finalCode(c.status.fStatus)) {
            ++without;
            fail(c, "No client joined before the job started");
        }
    if (without)
        event("starting with " + std::to_string(clientCount()) + " of " +
              std::to_string(m_computers.size()) + " computers");
    const auto until = Clock::now() + std::chrono::seconds(m_o.readyTimeout);
    auto nextStart = Clock::now();
    while (!m_stop && Clock::now() < until) {
        bool all = true;
        for (auto& c : m_computers)
            if (c.hasClient && !c.ready && !finalCode(c.status.fStatus))
                all = false;
        if (all)
            break;
        if (Clock::now() >= nextStart) {
            for (auto& c : m_computers)
                if (c.hasClient && !c.ready && !finalCode(c.status.fStatus)) {
                    control::Message s;
                    s.type = control::Type::Start;
                    s.dataPort = static_cast<std::uint16_t>(m_o.dataPort);
                    sendTo(c, s);
                }
            nextStart = Clock::now() + std::chrono::milliseconds(500);
        }
        pollControl(100);
    }
    for (auto& c : m_computers)
        if (c.hasClient && !c.ready)
            fail(c, "The client did not start receiving");
    if (m_stop) {
        abortAll("Master stopped");
        return false;
    }
    const std::size_t ready = readyCount();
    if (ready == 0) {
        setMasterStatus(status_code::kFailed, 0, "No client to send to");
        finish();
        return false;
    }
    event("sending " + std::to_string(m_imageSize) + " bytes to " + std::to_string(ready) +
          " clients");
    return true;
}

// Percentages and throughput from what udp-sender says every receiver has
// acknowledged; 100 % only once it has finished with every receiver.
void MasterSession::showProgress(std::uint64_t sent, bool done) {
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - m_lastTick).count();
    double mbps =
        seconds > 0 && sent >= m_lastSent ? double(sent - m_lastSent) * 8 / 1e6 / seconds : 0;
    // A sample taken between two of udp-sender's bursts may read a little
    // above its limit, which it keeps over time.
    if (m_o.maxBandwidth > 0)
        mbps = std::min(mbps, double(m_o.maxBandwidth));
    m_lastTick = now;
    m_lastSent = sent;
    const std::size_t parts = m_partitionEnds.size();
    std::size_t part = 0;
    while (part + 1 < parts && sent >= m_partitionEnds[part])
        ++part;
    const std::uint64_t begin = part ? m_partitionEnds[part - 1] : 0;
    const std::uint64_t end = m_partitionEnds[part];
    const auto pct = [done](std::uint64_t a, std::uint64_t b) {
        if (b == 0 || a >= b)
            return std::uint8_t(done ? 100 : 99);
        return std::uint8_t(a * 100 / b);
    };
    m_report.nPart = std::uint8_t(part + 1);
    m_report.pctPartComplete = pct(sent - std::min(sent, begin), end - begin);
    m_report.pctTotComplete = pct(sent, m_imageSize);
    m_report.nBcastSpeed = std::uint16_t(std::min(65535.0, mbps + 0.5));
    const std::string of = std::to_string(part + 1) + " of " + std::to_string(parts);
    // A job that started without every computer says so while it runs.
    const std::size_t served = clientCount();
    const std::string fewer = served < m_computers.size()
                                  ? " to " + std::to_string(served) + " of " +
                                        std::to_string(m_computers.size()) + " computers"
                                  : "";
    setMasterStatus(kSending, m_report.pctTotComplete, "Sending partition " + of + fewer);
    for (auto& c : m_computers)
        if (c.hasClient && !finalCode(c.status.fStatus)) {
            c.status.pctComplete = m_report.pctTotComplete;
            setStatus(c.status, kSending, "Receiving partition " + of);
        }
}

bool MasterSession::sendImage() {
    if (m_imageFd < 0) {
        abortAll("Image file " + m_image.string() + " is not open");
        return false;
    }
    int feedPipe[2], progressPipe[2];
    if (::pipe2(feedPipe, O_CLOEXEC) != 0) {
        abortAll("Cannot make a pipe");
        return false;
    }
    if (::pipe2(progressPipe, O_CLOEXEC) != 0) {
        ::close(feedPipe[0]);
        ::close(feedPipe[1]);
        abortAll("Cannot make a pipe");
        return false;
    }
    std::vector<std::string> argv{m_o.sender, "--interface", m_o.interface, "--portbase",
                                  std::to_string(m_o.dataPort), "--max-wait",
                                  std::to_string(m_o.senderMaxWait), "--retries-until-drop",
                                  std::to_string(m_o.retriesUntilDrop),
                                  // Every receiver is already listening: without a
                                  // quick hello it would only look again after 2 s.
                                  "--rexmit-hello-interval", "100", "--nokbd"};
    argv.push_back("--min-receivers");
    argv.push_back(std::to_string(readyCount()));
    if (m_o.maxBandwidth > 0) {
        argv.push_back("--max-bitrate");
        argv.push_back(std::to_string(m_o.maxBandwidth) + "m");
    }
    if (!m_o.multicastAddress.empty()) {
        argv.push_back("--mcast-data-address");
        argv.push_back(m_o.multicastAddress);
    }
    argv.insert(argv.end(), m_o.senderArgs.begin(), m_o.senderArgs.end());
    std::string error;
    // Its standard error carries its progress, which the status files show;
    // its other messages reach the log with --verbose.
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // It dies with us: a master killed mid-transfer leaves no sender behind.
    auto pid = startTiedProgram(argv, &error, feedPipe[0], m_o.senderOutput ? 2 : devNull,
                                progressPipe[1]);
    if (devNull >= 0)
        ::close(devNull);
    ::close(feedPipe[0]);
    ::close(progressPipe[1]);
    if (!pid) {
        ::close(feedPipe[1]);
        ::close(progressPipe[0]);
        abortAll("Cannot start the sender: " + error);
        return false;
    }
    m_senderPid = *pid;
    int feed = feedPipe[1];
    int progressFd = progressPipe[0];
    ::fcntl(feed, F_SETFL, O_NONBLOCK);
    ::fcntl(progressFd, F_SETFL, O_NONBLOCK);
    // A deep pipe keeps udp-sender fed while the status files are rewritten.
    ::fcntl(feed, F_SETPIPE_SZ, 1 << 20);
    int image = m_imageFd;
    m_imageFd = -1;
    SenderProgress progress;

    // The digest is of the bytes fed, read once: it goes to the clients
    // as soon as the last of them is in udp-sender's hands.
    Sha256 sha;
    std::vector<char> buf(1 << 20);
    std::size_t have = 0, at = 0;
    std::uint64_t fed = 0;
    m_lastTick = Clock::now();
    m_lastSent = 0;
    auto nextTick = Clock::now();
    bool senderDone = false;
    int senderStatus = 0;
    std::string failure;
    const auto closeAll = [&] {
        if (feed >= 0)
            ::close(feed);
        if (image >= 0)
            ::close(image);
        if (progressFd >= 0)
            ::close(progressFd);
        feed = image = progressFd = -1;
    };
    while (!senderDone) {
        if (m_stop) {
            closeAll();
            abortAll("Master stopped");
            return false;
        }
        // Feed udp-sender as fast as it takes the bytes.
        if (feed >= 0) {
            if (at == have && image >= 0) {
                const ssize_t n = ::read(image, buf.data(), buf.size());
                if (n < 0 && errno != EINTR) {
                    failure = "Reading the image failed: " + std::string(std::strerror(errno));
                    ::close(image);
                    image = -1;
                } else if (n == 0) {
                    ::close(image);
                    image = -1;
                    if (failure.empty() && fed == m_imageSize) {
                        if (const auto digest = sha.finish()) {
                            m_digest = *digest;
                            m_digestKnown = true;
                            sendDigest();
                        } else {
                            failure = "The image's digest could not be computed";
                        }
                    }
                } else if (n > 0) {
                    have = std::size_t(n);
                    at = 0;
                    sha.update(buf.data(), have);
                }
            }
            if (at < have) {
                const ssize_t w = ::write(feed, buf.data() + at, have - at);
                if (w > 0) {
                    at += std::size_t(w);
                    fed += std::uint64_t(w);
                } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                    failure = "The sender stopped taking data";
                    ::close(feed);
                    feed = -1;
                }
            }
            if (feed >= 0 && image < 0 && at == have) {
                ::close(feed); // the end of the image: udp-sender finishes
                feed = -1;
            }
        }
        pollfd p[3] = {{m_net.fd(), POLLIN, 0}, {progressFd, POLLIN, 0}, {feed, POLLOUT, 0}};
        const bool blocked = feed >= 0 && at < have;
        ::poll(p, feed >= 0 ? 3 : 2, blocked || feed < 0 ? 50 : 0);
        if (p[0].revents & POLLIN)
            pollControl(0);
        if (progressFd >= 0 && (p[1].revents & (POLLIN | POLLHUP))) {
            char out[4096];
            const ssize_t n = ::read(progressFd, out, sizeof out);
            if (n > 0)
                progress.feed(std::string_view(out, std::size_t(n)));
            else if (n == 0) {
                ::close(progressFd);
                progressFd = -1;
            }
            for (const auto& line : progress.takeLines())
                if (m_o.senderOutput)
                    m_log << "udp-sender: " << printableText(line) << std::endl;
        }
        if (m_digestKnown && progress.bytesAcknowledged() >= m_imageSize)
            m_lastByteSent = true;
        resendDigest();
        if (::waitpid(m_senderPid, &senderStatus, WNOHANG) == m_senderPid) {
            senderDone = true;
            m_senderPid = -1;
        }
        if (Clock::now() >= nextTick || senderDone) {
            nextTick = Clock::now() + std::chrono::milliseconds(500);
            const bool ok = senderDone && WIFEXITED(senderStatus) && WEXITSTATUS(senderStatus) == 0;
            // Without progress lines (an older sender, a stand-in), only its end says much.
            showProgress(ok ? m_imageSize : std::min(progress.bytesAcknowledged(), fed), ok);
            if (abortRequested()) {
                closeAll();
                abortAll("Job aborted");
                return false;
            }
            if (!publish())
                event("the job file could not be rewritten");
            // Every client has given up before the last byte went out (each
            // reported its failure): the sender would wait for them for good.
            if (!senderDone && !m_lastByteSent && readyCount() == 0) {
                failure = "No client left receiving";
                stopSender();
                senderDone = true;
            }
        }
    }
    closeAll();
    const bool senderOk = WIFEXITED(senderStatus) && WEXITSTATUS(senderStatus) == 0;
    if (failure.empty() && (!senderOk || fed != m_imageSize))
        failure = "The transfer failed (sender " +
                  (WIFEXITED(senderStatus) ? "exit " + std::to_string(WEXITSTATUS(senderStatus))
                                           : "signal " + std::to_string(WTERMSIG(senderStatus))) +
                  ", " + std::to_string(fed) + " of " + std::to_string(m_imageSize) + " bytes)";
    if (!failure.empty()) {
        event(failure);
    } else {
        m_lastByteSent = true;
        event("image sent");
    }
    m_report.nBcastSpeed = 0;
    // 100 % only when udp-sender has finished with every receiver.
    setMasterStatus(kAwaitingReports, failure.empty() ? 100 : m_report.pctTotComplete,
                    "Waiting for the clients' reports");
    publish();
    collectReports(Clock::now() + std::chrono::seconds(failure.empty() ? m_o.reportTimeout : 10));
    for (auto& c : m_computers)
        if (c.hasClient && !c.reported)
            fail(c, failure.empty() ? "No report from the client" : failure);
    return true;
}

void MasterSession::collectReports(Clock::time_point until) {
    while (!m_stop && Clock::now() < until) {
        bool all = true;
        for (const auto& c : m_computers)
            if (c.hasClient && !c.reported && c.ready && !finalCode(c.status.fStatus))
                all = false;
        if (all)
            return;
        pollControl(100);
        resendDigest();
    }
}

void MasterSession::sendDigest() {
    control::Message d;
    d.type = control::Type::Digest;
    d.imageDigest = m_digest;
    for (const auto& c : m_computers)
        if (c.hasClient && c.ready && !c.reported && !finalCode(c.status.fStatus))
            sendTo(c, d);
    m_nextDigest = Clock::now() + std::chrono::milliseconds(500);
}

void MasterSession::resendDigest() {
    if (m_digestKnown && Clock::now() >= m_nextDigest)
        sendDigest();
}

bool MasterSession::finish() {
    std::size_t failed = 0, done = 0;
    for (const auto& c : m_computers) {
        failed += c.status.fStatus == status_code::kFailed ? 1 : 0;
        done += c.status.fStatus == status_code::kFinished ? 1 : 0;
    }
    if (!finalCode(m_sessionStatus.fStatus))
        setMasterStatus(failed ? status_code::kFailed : status_code::kFinished, 100,
                        failed ? std::to_string(done) + " finished, " + std::to_string(failed) +
                                     " failed"
                               : "Finished");
    m_report.nPart = 0;
    m_report.nBcastSpeed = 0;
    if (m_reportWritten) {
        std::error_code ec;
        std::filesystem::remove(m_report.szPath, ec);
        m_reportWritten = false; // from here on, each computer shows its own outcome
    }
    const bool ok = writeJobFile();
    event(std::string("done: ") + std::to_string(done) + " finished, " + std::to_string(failed) +
          " failed");
    return ok;
}

} // namespace obrix::master
