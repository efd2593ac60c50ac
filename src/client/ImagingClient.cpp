#include "ImagingClient.h"

#include "RestoredSystem.h"

#include "base/ByteStream.h"
#include "base/PrintableText.h"
#include "base/RandomBytes.h"
#include "base/Sha256.h"
#include "base/UniqueFd.h"
#include "model/ImageRef.h"
#include "remote/ChildProcess.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace obrix::client {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kRestoreStopped = "The restore stopped taking data";

class Session {
public:
    Session(const ImagingConfig& c, ImageSink& sink, std::ostream& log,
            const std::atomic<bool>& stop)
        : m_c(c), m_sink(sink), m_log(log), m_stop(stop) {}
    ImagingResult run();

private:
    bool openSocket();
    void send(const control::Message& m);
    void newNonce();
    std::optional<control::Message> receive(int timeoutMs);
    control::Message message(control::Type t) const;
    ImagingResult receiveImage();
    ImagingResult report(bool ok, std::uint64_t bytes, const std::string& text,
                         control::Personalisation personalisation = control::Personalisation::None,
                         const std::string& detail = {});
    ImagingResult personaliseAndReport(const SinkResult& sunk, std::uint64_t bytes);
    void reap(pid_t pid, int* status = nullptr);
    bool fromOurMaster(const control::Message& m) const {
        return m.session == m_session && m.mac == m_c.iface.mac;
    }

    const ImagingConfig& m_c;
    ImageSink& m_sink;
    std::ostream& m_log;
    const std::atomic<bool>& m_stop;
    UniqueFd m_sock;
    sockaddr_in m_joinTo{};
    sockaddr_in m_masterAddr{};
    bool m_haveMaster = false;
    std::uint64_t m_session = 0;
    control::Nonce m_nonce{};                  // of the join being answered
    std::array<std::uint8_t, 32> m_received{}; // digest of the bytes received
    control::Message m_assign;
};

bool Session::openSocket() {
    m_sock.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    int on = 1;
    if (m_sock.get() < 0 ||
        ::setsockopt(m_sock.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        m_log << "imaging: cannot open the control socket: " << std::strerror(errno) << std::endl;
        return false;
    }
    m_joinTo.sin_family = AF_INET;
    m_joinTo.sin_port = htons(m_c.controlPort);
    const Ipv4& to = m_c.master ? *m_c.master : m_c.iface.broadcast;
    std::memcpy(&m_joinTo.sin_addr, to.data(), 4);
    return true;
}

control::Message Session::message(control::Type t) const {
    control::Message m;
    m.type = t;
    m.session = m_session;
    m.mac = m_c.iface.mac;
    m.token = m_assign.token;
    return m;
}

void Session::newNonce() {
    fillRandom(m_nonce.data(), m_nonce.size());
}

void Session::send(const control::Message& m) {
    // Clients hold no secret: what they send is tied to the session by the
    // master's token instead.
    const auto bytes = control::encode(m);
    const sockaddr_in& to = m_haveMaster ? m_masterAddr : m_joinTo;
    ::sendto(m_sock.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

std::optional<control::Message> Session::receive(int timeoutMs) {
    pollfd p{m_sock.get(), POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return std::nullopt;
    std::vector<std::uint8_t> buf(control::kMaxDatagram + 1);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(m_sock.get(), buf.data(), buf.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0)
        return std::nullopt;
    auto m = control::decode({buf.data(), static_cast<std::size_t>(n)},
                             m_c.masterKey ? &*m_c.masterKey : nullptr);
    if (!m || m->mac != m_c.iface.mac || !control::fromMaster(m->type))
        return std::nullopt;
    // An answer to a join is to this join: an old one sent again is not.
    if (!m_haveMaster && (m->type == control::Type::Assign || m->type == control::Type::Refuse) &&
        CRYPTO_memcmp(m->nonce.data(), m_nonce.data(), m_nonce.size()) != 0)
        return std::nullopt;
    // Once assigned, only the master that assigned us is listened to.
    if (m_haveMaster && (from.sin_addr.s_addr != m_masterAddr.sin_addr.s_addr ||
                         from.sin_port != m_masterAddr.sin_port || m->session != m_session))
        return std::nullopt;
    if (!m_haveMaster && (m->type == control::Type::Assign || m->type == control::Type::Refuse))
        m_masterAddr = from;
    return m;
}

ImagingResult Session::run() {
    if (!openSocket())
        return {ImagingEnd::Failed, control::After::Wait, "no control socket"};
    std::string error;
    const std::uint64_t disk = diskSize(m_c.target, &error);
    if (!error.empty()) {
        m_log << "imaging: " << error << std::endl;
        return {ImagingEnd::Failed, control::After::Wait, error};
    }
    control::Message join = message(control::Type::Join);
    join.ipv4 = m_c.iface.address;
    join.prefix = m_c.iface.prefix;
    join.diskSize = disk;
    newNonce();
    m_log << "imaging: announcing " << formatNodeAddress(m_c.iface.mac) << " "
          << formatIpv4(m_c.iface.address) << "/" << int(m_c.iface.prefix) << ", disk " << disk
          << " bytes" << std::endl;

    // Joining: announce until a master assigns us, then wait for its start.
    auto nextJoin = Clock::now();
    auto nextAlive = Clock::now();
    while (!m_stop) {
        if (!m_haveMaster && Clock::now() >= nextJoin) {
            join.nonce = m_nonce;
            send(join);
            nextJoin = Clock::now() + m_c.joinInterval;
        }
        // Until the start, the master hears from us, or gives our computer
        // to the next client that asks.
        if (m_haveMaster && Clock::now() >= nextAlive) {
            send(message(control::Type::Alive));
            nextAlive = Clock::now() + m_c.resend;
        }
        auto m = receive(100);
        if (!m)
            continue;
        if (!m_haveMaster && m->type == control::Type::Refuse) {
            m_log << "imaging: refused by the master: " << printableText(m->text) << std::endl;
            // Refused for good: the master says what to do, as after an outcome.
            if (!m->retry)
                return {ImagingEnd::Refused, m->after, m->text};
            // A job is under way: the next one may have a computer for us.
            m_log << "imaging: asking again for the next job" << std::endl;
            newNonce();
            nextJoin = Clock::now() + m_c.rejoinPause;
            continue;
        }
        if (!m_haveMaster && m->type == control::Type::Assign) {
            m_haveMaster = true;
            m_session = m->session;
            m_assign = *m;
            // At once: the master counts us only once our token has come back.
            nextAlive = Clock::now();
            m_log << "imaging: assigned as " << printableText(m->name) << " ("
                  << m->computer.toString() << ") of job " << m->job.toString() << ", image "
                  << m->imageSize << " bytes" << (m->isSigned ? ", signed by the master" : "")
                  << std::endl;
            // A restore checks the image's partitions against the disk
            // itself, before it writes anything; the image's own length says
            // nothing about the room it needs.
            const auto need = m_sink.spaceNeeded(m->imageSize);
            if (need && *need > disk) {
                return report(false, 0,
                              "Disk too small: " + std::to_string(disk) + " bytes for " +
                                  std::to_string(*need));
            }
            continue;
        }
        if (!m_haveMaster)
            continue;
        if (m->type == control::Type::Abort) {
            m_log << "imaging: aborted by the master: " << printableText(m->text) << std::endl;
            return {ImagingEnd::Aborted, control::After::Wait, m->text};
        }
        if (m->type == control::Type::Start) {
            m_assign.dataPort = m->dataPort;
            return receiveImage();
        }
        if (m->type == control::Type::Release &&
            CRYPTO_memcmp(m->token.data(), m_assign.token.data(), m->token.size()) == 0) {
            // The master no longer counts us: no start will come. Joining
            // again finds this job's place or the next job's.
            m_log << "imaging: released by the master: " << printableText(m->text)
                  << "; joining again" << std::endl;
            m_haveMaster = false;
            m_session = 0;
            m_assign = control::Message{};
            newNonce();
            nextJoin = Clock::now();
        }
    }
    return {ImagingEnd::Stopped, control::After::Wait, "stopped"};
}

ImagingResult Session::receiveImage() {
    int fromReceiver[2], toSink[2];
    if (::pipe2(fromReceiver, O_CLOEXEC) != 0)
        return report(false, 0, "Cannot make a pipe");
    UniqueFd rx(fromReceiver[0]);
    UniqueFd rxWrite(fromReceiver[1]);
    if (::pipe2(toSink, O_CLOEXEC) != 0)
        return report(false, 0, "Cannot make a pipe");
    UniqueFd sinkRead(toSink[0]);
    UniqueFd sinkWrite(toSink[1]);
    // Deep pipes let udp-receiver go on while the disk catches up.
    ::fcntl(fromReceiver[0], F_SETPIPE_SZ, 1 << 20);
    ::fcntl(toSink[0], F_SETPIPE_SZ, 1 << 20);

    std::vector<std::string> argv{m_c.receiver, "--interface", m_c.iface.name, "--portbase",
                                  std::to_string(m_assign.dataPort), "--nokbd", "--receive-timeout",
                                  std::to_string(m_c.receiveTimeout.count()),
                                  // Room for a burst while the disk is busy: a full
                                  // socket buffer means retransmissions for everybody.
                                  "--rcvbuf", "4194304"};
    argv.insert(argv.end(), m_c.receiverArgs.begin(), m_c.receiverArgs.end());
    std::string error;
    // udp-receiver's messages are progress for a terminal; its exit status
    // and the bytes it delivers tell how it went.
    const int quiet = m_c.receiverOutput ? -1 : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // It dies with us: a client killed mid-transfer leaves no receiver
    // holding the data port.
    auto pid = startTiedProgram(argv, &error, -1, rxWrite.get(), quiet);
    if (quiet >= 0)
        ::close(quiet);
    rxWrite.reset();
    if (!pid)
        return report(false, 0, "Cannot start the receiver: " + error);
    send(message(control::Type::Ready));
    m_log << "imaging: receiving on port " << m_assign.dataPort << std::endl;

    // The set's plan for this disk; without one, the captured sizes.
    std::optional<CImageRef> plan;
    if (!m_assign.imageRef.empty()) {
        ByteReader record(std::span<const std::uint8_t>(m_assign.imageRef));
        plan.emplace();
        if (!plan->read(record) || !record.ok() || record.remaining() != 0)
            plan.reset();
    }
    SinkResult sunk;
    std::thread sinkThread([&] {
        sunk = m_sink.restore(sinkRead.get(), m_c.target, plan ? &*plan : nullptr);
        sinkRead.reset(); // a sink that gives up early makes the copy below stop
    });

    Sha256 sha;
    std::uint64_t bytes = 0;
    std::vector<char> buf(1 << 16);
    std::string failure;
    bool aborted = false;
    // The master sends the digest once it has fed the last byte.
    std::optional<std::array<std::uint8_t, 32>> expected;
    bool eof = m_assign.imageSize == 0;
    bool complete = eof;
    // What the master says while the image comes in, and after.
    auto onMaster = [&](const control::Message& m) {
        if (m.type == control::Type::Start)
            send(message(control::Type::Ready));
        if (m.type == control::Type::Abort) {
            aborted = true;
            failure = "Aborted by the master: " + printableText(m.text);
        }
        if (m.type == control::Type::Digest)
            expected = m.imageDigest;
    };
    while (!eof && failure.empty()) {
        if (m_stop) {
            failure = "Client stopped";
            break;
        }
        pollfd p[2] = {{rx.get(), POLLIN, 0}, {m_sock.get(), POLLIN, 0}};
        if (::poll(p, 2, 200) < 0 && errno != EINTR) {
            failure = "poll failed";
            break;
        }
        if (p[1].revents & POLLIN) {
            if (auto m = receive(0))
                onMaster(*m);
        }
        if (!(p[0].revents & (POLLIN | POLLHUP)))
            continue;
        const ssize_t n = ::read(rx.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failure = std::string("Reading from the receiver: ") + std::strerror(errno);
            break;
        }
        if (n == 0) {
            eof = true;
            break;
        }
        // The image's length is known: once it is all in, the restore
        // finishes without waiting for udp-receiver's own exit, which
        // lingers to make sure the sender saw its last acknowledgement.
        const ssize_t take =
            ssize_t(std::min<std::uint64_t>(std::uint64_t(n), m_assign.imageSize - bytes));
        sha.update(buf.data(), static_cast<std::size_t>(take));
        bytes += static_cast<std::uint64_t>(take);
        if (bytes == m_assign.imageSize)
            eof = complete = true;
        for (ssize_t done = 0; done < take && failure.empty();) {
            const ssize_t w =
                ::write(sinkWrite.get(), buf.data() + done, static_cast<std::size_t>(take - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                failure = kRestoreStopped;
            else
                done += w;
        }
    }
    const auto computed = sha.finish();
    const std::array<std::uint8_t, 32> digest = computed.value_or(Sha256::Digest{});
    if (!computed && failure.empty())
        failure = "The image's digest could not be computed";
    if (!failure.empty())
        ::kill(-*pid, SIGTERM); // the receiver and whatever it started: its own group
    sinkWrite.reset();
    rx.reset();
    sinkThread.join();
    if (complete && failure.empty() && !expected) {
        const auto until = Clock::now() + m_c.digestWait;
        while (!expected && !aborted && !m_stop && Clock::now() < until) {
            if (auto m = receive(50))
                onMaster(*m);
        }
        if (!expected && failure.empty())
            failure = "No digest from the master";
    }
    int status = 0;
    m_received = digest;
    if (complete && failure.empty() && sunk.ok && digest == *expected) {
        ImagingResult result = personaliseAndReport(sunk, bytes);
        reap(*pid);
        return result;
    }
    reap(*pid, &status);
    if (aborted) {
        m_log << "imaging: " << failure << std::endl;
        return {ImagingEnd::Aborted, control::After::Wait, failure};
    }
    if (failure.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        failure = "The receiver failed (" +
                  (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                     : "signal " + std::to_string(WTERMSIG(status))) +
                  ")";
    // A restore that gave up early says why better than the copy into it.
    if ((failure.empty() || failure == kRestoreStopped) && !sunk.ok)
        failure = "Restore failed: " + sunk.error;
    if (failure.empty() && bytes != m_assign.imageSize)
        failure = "Image incomplete: " + std::to_string(bytes) + " of " +
                  std::to_string(m_assign.imageSize) + " bytes";
    if (failure.empty() && expected && digest != *expected)
        failure = "Image digest mismatch";
    return report(failure.empty(), bytes, failure.empty() ? "Restored" : failure);
}

// The restored and checked disk gets the computer's own settings before the
// report. A system that was recognised but could not be personalised fails
// the computer: it would come up as the captured computer, with its name and
// static address, beside the one it copies.
ImagingResult Session::personaliseAndReport(const SinkResult& sunk, std::uint64_t bytes) {
    using control::Personalisation;
    if (m_assign.settings.empty() || !sunk.partitioned)
        return report(true, bytes, "Restored");
    std::string error;
    const std::optional<ComputerSettings> settings =
        decodeComputerSettings(m_assign.settings, &error);
    if (!settings) // the assignment was checked whole when it came; this cannot happen
        return report(false, bytes, "Personalisation failed: " + error, Personalisation::Failed,
                      "Personalisation failed: the settings do not decode: " + error);
    m_log << "imaging: personalising the restored system" << std::endl;
    const RestoredSystemResult done = personaliseRestoredDisk(sunk.partitions, *settings);
    const PersonaliseResult& r = done.result;
    const std::string where = done.partition ? "partition " + std::to_string(done.number) + " (" +
                                                   done.partition->location.describe() + ")"
                                             : std::string();
    switch (r.outcome) {
    case PersonaliseResult::Outcome::Personalised: {
        m_log << "imaging: personalised " << printableText(r.detail) << " on " << where << ": "
              << printableText(r.statusText) << std::endl;
        std::string files;
        for (const std::string& f : r.changed) {
            m_log << "imaging: changed " << printableText(f) << std::endl;
            files += (files.empty() ? "" : ", ") + f;
        }
        if (r.changed.empty())
            m_log << "imaging: no file needed changing" << std::endl;
        return report(true, bytes, r.statusText, Personalisation::Personalised,
                      r.statusText + " (" + r.detail + " on " + where +
                          "): " + (files.empty() ? "nothing changed" : files));
    }
    case PersonaliseResult::Outcome::NotRecognised:
        m_log << "imaging: not personalised, the disk is left as restored: "
              << printableText(r.detail) << std::endl;
        return report(true, bytes, r.statusText, Personalisation::NotRecognised,
                      "Not personalised: " + r.detail);
    case PersonaliseResult::Outcome::Failed:
        break;
    }
    m_log << "imaging: personalisation failed on " << where << ": " << printableText(r.detail)
          << std::endl;
    return report(false, bytes, r.statusText, Personalisation::Failed,
                  "Personalisation failed on " + where + ": " + r.detail);
}

void Session::reap(pid_t pid, int* status) {
    // udp-receiver leaves on its own once the sender has said goodbye to
    // every receiver; ending it sooner could make the sender count it as
    // lost. One that lingers past that is ended, with whatever it started.
    int st = 0;
    const auto until = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        const pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            break;
        if (Clock::now() >= until) {
            ::kill(-pid, SIGTERM);
            while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        ::usleep(10'000);
    }
    if (status)
        *status = st;
}

ImagingResult Session::report(bool ok, std::uint64_t bytes, const std::string& text,
                              control::Personalisation personalisation, const std::string& detail) {
    control::Message r = message(control::Type::Report);
    r.ok = ok;
    r.bytes = bytes;
    r.imageDigest = m_received; // what came in: the master checks it against what it sent
    r.text = text;
    r.personalisation = personalisation;
    r.detail = detail;
    const bool unpersonalised = personalisation == control::Personalisation::Failed;
    m_log << "imaging: "
          << (ok ? "restored " + std::to_string(bytes) + " bytes" : printableText(text))
          << "; reporting" << std::endl;
    for (int i = 0; i < m_c.reportTries && !m_stop; ++i) {
        send(r);
        const auto until = Clock::now() + m_c.resend;
        while (Clock::now() < until) {
            auto m = receive(50);
            if (m && m->type == control::Type::Ack) {
                m_log << "imaging: report taken" << std::endl;
                return {ok ? ImagingEnd::Restored : ImagingEnd::Failed, m->after, text,
                        unpersonalised};
            }
            if (m && m->type == control::Type::Abort) {
                m_log << "imaging: aborted by the master: " << printableText(m->text) << std::endl;
                return {ImagingEnd::Aborted, control::After::Wait, m->text};
            }
        }
    }
    m_log << "imaging: the master did not take the report" << std::endl;
    return {ok ? ImagingEnd::Restored : ImagingEnd::Failed, control::After::Wait, text,
            unpersonalised};
}

} // namespace

ImagingResult runImaging(const ImagingConfig& config, ImageSink& sink, std::ostream& log,
                         const std::atomic<bool>& stop) {
    return Session(config, sink, log, stop).run();
}

} // namespace obrix::client
