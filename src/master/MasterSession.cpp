#include "MasterSession.h"

#include "queue/QueueDirectoryLock.h"

#include "base/ByteStream.h"
#include "base/FixedText.h"
#include "disk/RestoreLayout.h"
#include "model/Computer.h"
#include "queue/Job.h"
#include "remote/ChildProcess.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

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

// Status codes besides 0, 6, 7 and 0xFF. The master's own code is odd while
// it sends, so that the console's status dialog opens for it.
constexpr std::uint8_t kWaitingForClient = 2;
constexpr std::uint8_t kSending = 3;
constexpr std::uint8_t kJoined = 4;
constexpr std::uint8_t kAwaitingReports = 5;

std::string hexMac(const NodeAddress& m) {
    char b[18];
    std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}

std::string ipText(const std::array<std::uint8_t, 4>& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

bool finalCode(std::uint8_t code) {
    return code == status_code::kFinished || code == status_code::kFailed;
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
    if (m_fd < 0 || ::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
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
        *error =
            "cannot listen on port " + std::to_string(o.controlPort) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

MasterSession::MasterSession(const MasterOptions& options, std::filesystem::path dataDir, CJob& job,
                             SessionNetwork& network, const RemoteAuthKey* key,
                             const std::atomic<bool>& stop, std::ostream& log)
    : m_o(options), m_dataDir(std::move(dataDir)), m_job(job), m_net(network), m_key(key),
      m_stop(stop), m_log(log) {}

MasterSession::~MasterSession() {
    if (m_senderPid > 0) {
        ::kill(-m_senderPid, SIGTERM);
        int status = 0;
        ::waitpid(m_senderPid, &status, 0);
    }
}

void MasterSession::event(const std::string& text) {
    m_log << "job " << m_job.uid.toString() << " (" << m_job.szDesc.view() << "): " << text
          << std::endl;
}

std::size_t MasterSession::clientCount() const {
    std::size_t n = 0;
    for (const auto& c : m_computers)
        n += c.hasClient ? 1 : 0;
    return n;
}

MasterSession::Computer* MasterSession::byMac(const NodeAddress& mac) {
    for (auto& c : m_computers)
        if (c.hasClient && c.mac == mac)
            return &c;
    return nullptr;
}

void MasterSession::fail(Computer& c, const std::string& text) {
    if (finalCode(c.status.fStatus))
        return;
    c.status.fStatus = status_code::kFailed;
    c.status.szStatus.assign(text);
    event(c.name + " failed: " + text);
}

void MasterSession::setMasterStatus(std::uint8_t code, std::uint8_t pct, const std::string& text) {
    m_report.status.bSlave = 0;
    m_report.status.fStatus = code;
    m_report.status.pctComplete = pct;
    m_report.status.szStatus.assign(text);
}

// Reads the job file afresh (the console may have renamed or held the job
// meanwhile) and rewrites it whole with each computer's status, flag and
// addresses.
bool MasterSession::writeJobFile() {
    // Under the queue directory lock, so that a hold or rename the console
    // makes meanwhile is read here, not undone.
    QueueDirectoryLock dirLock(m_job.dataDir);
    CJob onDisk;
    onDisk.dataDir = m_job.dataDir;
    if (!onDisk.ReadJobFile(m_job.szFile) || !(onDisk.uid == m_job.uid))
        return false;
    if (onDisk.lstEntries.empty())
        onDisk.BuildEntries();
    for (std::size_t i = 0; i < m_computers.size(); ++i) {
        const Computer& c = m_computers[i];
        CStatus status = c.status;
        status.bSlave = int(i) == m_master ? 0 : 1;
        if (CJobIndex* e = onDisk.findEntry(c.uid)) {
            e->fStatus = c.status.fStatus;
            e->bMaster = int(i) == m_master ? 1 : 0;
            if (c.hasClient) {
                e->netAddr = c.broadcast;
                e->nodeAddr = c.mac;
            }
        }
        if (CComputer* pc = onDisk.set.findComputer(c.uid))
            pc->status = status;
    }
    return onDisk.WriteJobFile();
}

bool MasterSession::publish() {
    if (!writeJobFile())
        return false;
    if (m_master < 0)
        return true;
    m_report.uidMaster = m_computers[m_master].uid;
    m_report.uidJob = m_job.uid;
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
    // The console writes this file only to ask for an abort. It is read
    // again right before each rewrite, and a request found there is kept in
    // what is written, so that a rewrite never undoes an abort that came in
    // since the last look (the job file's rewrite above takes a while).
    QueueDirectoryLock dirLock(m_dataDir);
    if (abortRequested())
        m_report.bContinue = 0;
    if (!m_report.writeFile(m_dataDir))
        return false;
    m_reportWritten = true;
    return true;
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
        ::kill(-m_senderPid, SIGTERM); // the sender runs in a process group of its own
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
    const auto bytes = control::encode(m, m_key);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(c.port);
    std::memcpy(&to.sin_addr, c.ip.data(), 4);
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

void MasterSession::assign(const control::Message& join, const std::array<std::uint8_t, 4>& from,
                           std::uint16_t port) {
    Computer* c = byMac(join.mac);
    if (!c) {
        // The computer that was imaged from this MAC before keeps its name;
        // otherwise the next computer without a client.
        for (auto& k : m_computers)
            if (!k.hasClient && k.recordedNode == join.mac && !finalCode(k.status.fStatus)) {
                c = &k;
                break;
            }
        if (!c)
            for (auto& k : m_computers)
                if (!k.hasClient && !finalCode(k.status.fStatus)) {
                    c = &k;
                    break;
                }
        if (!c) {
            control::Message r;
            r.type = control::Type::Refuse;
            r.text = "Every computer of the job has a client";
            Computer tmp;
            tmp.mac = join.mac;
            tmp.ip = from;
            tmp.port = port;
            sendTo(tmp, r);
            event("refused " + hexMac(join.mac) + ": every computer has a client");
            return;
        }
        c->hasClient = true;
        c->mac = join.mac;
        c->ip = from;
        c->port = port;
        const std::uint32_t addr = (std::uint32_t(join.ipv4[0]) << 24) |
                                   (std::uint32_t(join.ipv4[1]) << 16) |
                                   (std::uint32_t(join.ipv4[2]) << 8) | join.ipv4[3];
        const std::uint32_t mask = join.prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - join.prefix);
        const std::uint32_t bcast = addr | ~mask;
        c->broadcast = {std::uint8_t(bcast >> 24), std::uint8_t(bcast >> 16),
                        std::uint8_t(bcast >> 8), std::uint8_t(bcast)};
        c->status.fStatus = kJoined;
        c->status.szStatus.assign("Connected to Master");
        if (m_master < 0)
            m_master = int(c - m_computers.data());
        event(c->name + " is " + hexMac(join.mac) + " at " + ipText(join.ipv4) + "/" +
              std::to_string(join.prefix) + ", disk " + std::to_string(join.diskSize) + " bytes" +
              (m_master == int(c - m_computers.data()) ? " (reports for the job)" : ""));
        std::string why;
        if (m_imageInfo &&
            !disk::planRestore(*m_imageInfo, join.diskSize / 512, &m_job.set.imgBase, &why))
            fail(*c, "The image does not fit this disk: " + why);
    }
    if (finalCode(c->status.fStatus)) {
        // Failed before the start (or already done): the client hears why
        // and stops asking.
        control::Message r;
        r.type = control::Type::Refuse;
        r.text = c->status.szStatus.str();
        sendTo(*c, r);
        return;
    }
    control::Message a;
    a.type = control::Type::Assign;
    a.computer = c->uid;
    a.job = m_job.uid;
    a.name = c->name;
    a.imageSize = m_imageSize;
    a.dataPort = static_cast<std::uint16_t>(m_o.dataPort);
    a.imageRef = m_plan;
    sendTo(*c, a);
}

void MasterSession::takeReport(Computer& c, const control::Message& m) {
    control::Message ack;
    ack.type = control::Type::Ack;
    ack.after = m_o.after == "reboot" ? control::After::Reboot
                : m_o.after == "exit" ? control::After::Exit
                                      : control::After::Wait;
    sendTo(c, ack);
    if (c.reported)
        return;
    c.reported = true;
    if (m.ok && !finalCode(c.status.fStatus)) {
        c.status.fStatus = status_code::kFinished;
        c.status.pctComplete = 100;
        c.status.szStatus.assign("Finished");
        event(c.name + " restored " + std::to_string(m.bytes) + " bytes");
    } else if (!m.ok) {
        fail(c, m.text.empty() ? std::string("Failed") : m.text);
    }
}

void MasterSession::handle(const control::Message& m, const std::array<std::uint8_t, 4>& from,
                           std::uint16_t port) {
    if (m.type == control::Type::Join) {
        assign(m, from, port);
        return;
    }
    if (m.session != m_session)
        return;
    Computer* c = byMac(m.mac);
    // Later messages come from where the client joined, or not at all.
    if (!c || c->ip != from || c->port != port)
        return;
    if (m.type == control::Type::Ready)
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
        auto m = control::decode({buf.data(), std::size_t(n)}, m_key);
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

bool MasterSession::prepareImage() {
    std::string path = m_job.set.imgBase.szPath.str();
    std::replace(path.begin(), path.end(), '\\', '/');
    m_image =
        std::filesystem::path(path).is_absolute() ? std::filesystem::path(path) : m_dataDir / path;
    int fd = ::open(m_image.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    m_imageSize = static_cast<std::uint64_t>(st.st_size);
    try {
        auto info = std::make_unique<ImageInfo>();
        DescriptionBlock description{};
        CreationTime created{};
        // Only an image the plan fits on the largest disk a partition table
        // holds is checked against each client's disk; what is wrong with
        // any other is the client's restore to say.
        std::string ignored;
        if (ReadImageFile(m_image.string(), *info, description, created) >= 1 &&
            disk::planRestore(*info, 0xFFFFFFFFu, &m_job.set.imgBase, &ignored))
            m_imageInfo = std::move(info);
    } catch (const std::exception&) {
        // Not an image the restore knows: the client finds out.
    }
    ::close(fd);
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
    RAND_bytes(reinterpret_cast<unsigned char*>(&m_session), sizeof m_session);
    for (const CComputer& pc : m_job.set.lstComputers) {
        Computer c;
        c.uid = pc.uid;
        c.name = pc.szName.str();
        if (const CJobIndex* e = m_job.findEntry(pc.uid))
            c.recordedNode = e->nodeAddr;
        c.status.fStatus = kWaitingForClient;
        c.status.szStatus.assign("Waiting for a client");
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
    if (!prepareImage()) {
        for (auto& c : m_computers)
            fail(c, "Image file cannot be read");
        finish();
        return true;
    }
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

bool MasterSession::waitForClients() {
    const auto started = Clock::now();
    std::size_t shown = SIZE_MAX;
    auto nextAbortCheck = Clock::now();
    while (!m_stop) {
        pollControl(200);
        const std::size_t joined = clientCount();
        if (joined != shown) {
            shown = joined;
            setMasterStatus(status_code::kMasterServing, 0,
                            "Waiting for clients: " + std::to_string(joined) + " of " +
                                std::to_string(m_computers.size()) + " joined");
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
        const bool everyone = joined == m_computers.size();
        const bool waited =
            m_o.waitSeconds && Clock::now() - started >= std::chrono::seconds(*m_o.waitSeconds);
        if (everyone || (joined > 0 && (m_o.startNow || waited)))
            return true;
        if (waited && joined == 0) {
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
    std::size_t without = 0;
    for (auto& c : m_computers)
        if (!c.hasClient) {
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
    std::size_t ready = 0;
    for (auto& c : m_computers) {
        if (c.hasClient && !c.ready)
            fail(c, "The client did not start receiving");
        if (c.ready && !finalCode(c.status.fStatus))
            ++ready;
    }
    if (m_stop) {
        abortAll("Master stopped");
        return false;
    }
    if (ready == 0) {
        setMasterStatus(status_code::kFailed, 0, "No client to send to");
        finish();
        return false;
    }
    event("sending " + std::to_string(m_imageSize) + " bytes to " + std::to_string(ready) +
          " clients");
    return true;
}

bool MasterSession::sendImage() {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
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
    std::size_t ready = 0;
    for (const auto& c : m_computers)
        if (c.ready && !finalCode(c.status.fStatus))
            ++ready;
    argv.push_back("--min-receivers");
    argv.push_back(std::to_string(ready));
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
    // Its output is progress for a terminal; the journal gets one line per
    // event from us instead, and its exit status tells how it went.
    int devNull = m_o.senderOutput ? -1 : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto pid = startProgram(argv, &error, pipeFds[0], devNull, devNull);
    if (devNull >= 0)
        ::close(devNull);
    ::close(pipeFds[0]);
    if (!pid) {
        ::close(pipeFds[1]);
        abortAll("Cannot start the sender: " + error);
        return false;
    }
    m_senderPid = *pid;
    int feed = pipeFds[1];
    ::fcntl(feed, F_SETFL, O_NONBLOCK);
    // A deep pipe keeps udp-sender fed while the status files are rewritten.
    ::fcntl(feed, F_SETPIPE_SZ, 1 << 20);
    int image = ::open(m_image.c_str(), O_RDONLY | O_CLOEXEC);

    // The digest is of the bytes fed, read once: it goes to the clients
    // as soon as the last of them is in udp-sender's hands.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> shaOwner(EVP_MD_CTX_new(),
                                                                     EVP_MD_CTX_free);
    EVP_MD_CTX* sha = shaOwner.get();
    EVP_DigestInit_ex(sha, EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 20);
    std::size_t have = 0, at = 0;
    std::uint64_t fed = 0, lastFed = 0;
    auto lastTick = Clock::now();
    auto nextTick = Clock::now();
    bool senderDone = false;
    int senderStatus = 0;
    std::string failure;
    const std::size_t parts = m_partitionEnds.size();
    while (!senderDone) {
        if (m_stop) {
            ::close(feed);
            if (image >= 0)
                ::close(image);
            abortAll("Master stopped");
            return false;
        }
        // Feed udp-sender as fast as it takes the bytes.
        if (feed >= 0) {
            if (at == have && image >= 0) {
                const ssize_t n = ::read(image, buf.data(), buf.size());
                if (n < 0 && errno != EINTR) {
                    failure = "Reading the image failed";
                    ::close(image);
                    image = -1;
                } else if (n == 0) {
                    ::close(image);
                    image = -1;
                    if (failure.empty()) {
                        unsigned len = 0;
                        EVP_DigestFinal_ex(sha, m_digest.data(), &len);
                        m_digestKnown = true;
                        sendDigest();
                    }
                } else if (n > 0) {
                    have = std::size_t(n);
                    at = 0;
                    EVP_DigestUpdate(sha, buf.data(), have);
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
        pollfd p[2] = {{m_net.fd(), POLLIN, 0}, {feed, POLLOUT, 0}};
        const bool blocked = feed >= 0 && at < have;
        ::poll(p, feed >= 0 ? 2 : 1, blocked || feed < 0 ? 50 : 0);
        if (p[0].revents & POLLIN)
            pollControl(0);
        resendDigest();
        if (::waitpid(m_senderPid, &senderStatus, WNOHANG) == m_senderPid) {
            senderDone = true;
            m_senderPid = -1;
        }
        if (Clock::now() >= nextTick || senderDone) {
            const auto now = Clock::now();
            const double seconds = std::chrono::duration<double>(now - lastTick).count();
            const double mbps = seconds > 0 ? double(fed - lastFed) * 8 / 1e6 / seconds : 0;
            lastTick = now;
            lastFed = fed;
            nextTick = now + std::chrono::milliseconds(500);
            std::size_t part = 0;
            while (part + 1 < parts && fed >= m_partitionEnds[part])
                ++part;
            const std::uint64_t begin = part ? m_partitionEnds[part - 1] : 0;
            const std::uint64_t end = m_partitionEnds[part];
            const auto pct = [](std::uint64_t a, std::uint64_t b) {
                return std::uint8_t(b == 0 ? 100 : std::min<std::uint64_t>(100, a * 100 / b));
            };
            m_report.nPart = std::uint8_t(part + 1);
            m_report.pctPartComplete = pct(fed - std::min(fed, begin), end - begin);
            m_report.pctTotComplete = pct(fed, m_imageSize);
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
                    c.status.fStatus = kSending;
                    c.status.pctComplete = m_report.pctTotComplete;
                    c.status.szStatus.assign("Receiving partition " + of);
                }
            if (abortRequested()) {
                if (feed >= 0)
                    ::close(feed);
                if (image >= 0)
                    ::close(image);
                abortAll("Job aborted");
                return false;
            }
            if (!publish())
                event("the job file could not be rewritten");
        }
    }
    if (feed >= 0)
        ::close(feed);
    if (image >= 0)
        ::close(image);
    const bool senderOk = WIFEXITED(senderStatus) && WEXITSTATUS(senderStatus) == 0;
    if (failure.empty() && (!senderOk || fed != m_imageSize))
        failure = "The transfer failed (sender " +
                  (WIFEXITED(senderStatus) ? "exit " + std::to_string(WEXITSTATUS(senderStatus))
                                           : "signal " + std::to_string(WTERMSIG(senderStatus))) +
                  ", " + std::to_string(fed) + " of " + std::to_string(m_imageSize) + " bytes)";
    if (!failure.empty())
        event(failure);
    else
        event("image sent");
    m_report.nBcastSpeed = 0;
    setMasterStatus(kAwaitingReports, 100, "Waiting for the clients' reports");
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
            if (c.hasClient && !c.reported && c.ready)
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
    if (!finalCode(m_report.status.fStatus))
        setMasterStatus(failed ? status_code::kFailed : status_code::kFinished, 100,
                        failed ? std::to_string(done) + " finished, " + std::to_string(failed) +
                                     " failed"
                               : "Finished");
    m_report.nPart = 0;
    m_report.nBcastSpeed = 0;
    const bool ok = writeJobFile();
    if (m_reportWritten) {
        std::error_code ec;
        std::filesystem::remove(m_report.szPath, ec);
    }
    event(std::string("done: ") + std::to_string(done) + " finished, " + std::to_string(failed) +
          " failed");
    return ok;
}

} // namespace obrix::master
