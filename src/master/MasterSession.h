#pragma once

#include "MasterOptions.h"

#include "cloning/ControlProtocol.h"
#include "image/ImageInfo.h"
#include "model/Status.h"
#include "monitor/MasterStatus.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace obrix {
class CJob;
}

namespace obrix::master {

// The master's control socket, open for the whole run: clients join on it
// by broadcast, and every later message of a session goes over it. It also
// remembers the join nonces it has answered in this run, so that a join
// heard again elsewhere is known for a replay.
class SessionNetwork {
public:
    ~SessionNetwork();
    bool open(const MasterOptions& options, std::string* error);
    int fd() const { return m_fd; }
    // Reads and drops whatever has come in: joins heard between jobs are
    // not saved up for the next one (their clients ask again).
    void drain();
    bool nonceUsed(const control::Nonce& n) const { return m_nonces.count(n) != 0; }
    void useNonce(const control::Nonce& n);

private:
    int m_fd = -1;
    std::set<control::Nonce> m_nonces;
    std::deque<control::Nonce> m_nonceOrder; // the oldest go first past a bound
};

// One job from the first join to the last report. The first client to join
// whose disk takes the image is the job's master computer: the console
// shows the session's progress through it (its entry's bMaster, the master
// status file's uidMaster), while it is imaged like every other computer.
class MasterSession {
public:
    MasterSession(const MasterOptions& options, std::filesystem::path dataDir, CJob& job,
                  SessionNetwork& network, const SigningKey* key, const std::atomic<bool>& stop,
                  std::ostream& log);
    ~MasterSession();
    // False when the job could not be carried to an end (its file went, or
    // the program was stopped).
    bool run();

private:
    using Clock = std::chrono::steady_clock;
    struct Computer {
        Uid uid;
        std::string name;
        std::vector<std::uint8_t> settings; // its settings record, for the assignment
        NodeAddress recordedNode{};
        std::array<std::uint8_t, 4> recordedNetwork{}; // its broadcast address, as recorded
        bool hasClient = false;
        bool accepted = false;  // its disk takes the image
        bool confirmed = false; // its token came back from where it joined
        NodeAddress mac{};
        std::array<std::uint8_t, 4> ip{};
        std::array<std::uint8_t, 4> broadcast{};
        std::uint16_t port = 0; // the client's control port
        control::Nonce nonce{}; // of the join it was assigned on
        control::Nonce token{}; // drawn for it; its later messages echo it
        Clock::time_point lastHeard{};
        Clock::time_point lastIgnoredJoin{};
        bool ready = false;
        bool reported = false;
        CStatus status;
    };

    bool preparePlan();
    bool prepareImage(std::string* why);
    bool waitForClients();
    // Magic packets to the computers with a recorded address; `silentOnly`
    // leaves out those whose client has joined.
    void wakeComputers(bool silentOnly);
    void dropSilentClients();
    void release(Computer& c); // back to waiting for a client
    // Whether a client message's session and token are those of a client
    // that holds a computer of this job (from wherever it came).
    bool heldBy(const control::Message& m) const;
    void releaseStray(const control::Message& alive, const std::array<std::uint8_t, 4>& from,
                      std::uint16_t port);
    Computer* answersAgain(const control::Message& m, const std::array<std::uint8_t, 4>& from,
                           std::uint16_t port);
    void chooseMasterComputer();
    bool startClients();
    // The image's digest to the clients still receiving, and again every
    // 500 ms until they report.
    void sendDigest();
    void resendDigest();
    bool sendImage();
    void showProgress(std::uint64_t sent, bool done);
    void collectReports(Clock::time_point until);
    bool finish();

    void handle(const control::Message& m, const std::array<std::uint8_t, 4>& from,
                std::uint16_t port);
    void join(const control::Message& join, const std::array<std::uint8_t, 4>& from,
              std::uint16_t port);
    Computer* computerFor(const control::Message& join);
    void takeClient(Computer& c, const control::Message& join,
                    const std::array<std::uint8_t, 4>& from, std::uint16_t port);
    void sendAssign(const Computer& c);
    void refuse(const control::Message& join, const std::array<std::uint8_t, 4>& from,
                std::uint16_t port, const std::string& why, bool retry);
    void takeReport(Computer& c, const control::Message& m);
    // What a client with an outcome does next (--after).
    control::After afterwards() const;
    void sendTo(const Computer& c, control::Message m);
    void sendDatagram(const control::Message& m, const std::array<std::uint8_t, 4>& ip,
                      std::uint16_t port);
    void sendAll(control::Type type, const std::string& text = {});
    bool pollControl(int timeoutMs);
    Computer* byMac(const NodeAddress& mac);

    void fail(Computer& c, const std::string& text);
    void setStatus(CStatus& status, std::uint8_t code, const std::string& text);
    void setMasterStatus(std::uint8_t code, std::uint8_t pct, const std::string& text);
    // What the master computer shows in both files: the session's status
    // while it runs, its own once it has an outcome.
    CStatus masterComputerStatus() const;
    bool publish();
    bool writeJobFile();
    bool abortRequested();
    bool abortAll(const std::string& why);
    std::size_t clientCount() const;
    std::size_t readyCount() const;
    void event(const std::string& text);
    void stopSender();

    const MasterOptions& m_o;
    std::filesystem::path m_dataDir;
    CJob& m_job;
    SessionNetwork& m_net;
    const SigningKey* m_key;
    const std::atomic<bool>& m_stop;
    std::ostream& m_log;
    std::uint64_t m_session = 0;
    std::vector<Computer> m_computers;
    int m_master = -1;                       // index of the master computer
    bool m_started = false;                  // the clients were told to start: no more joins
    std::set<std::string> m_toldStarted;     // MACs told so, logged once
    std::set<control::Nonce> m_toldReleased; // tokens told they hold no computer, logged once
    std::set<control::Nonce> m_revoked;      // tokens of clients that claimed another's MAC
    CMasterStatus m_report;
    CStatus m_sessionStatus; // the master's own status, shown through the master computer
    bool m_reportWritten = false;
    std::filesystem::path m_image;
    int m_imageFd = -1; // opened and checked before any client is told about the job
    // The image's partitions, when its header reads: a joining client's
    // disk is checked against the set's plan as its restore will check it.
    std::unique_ptr<ImageInfo> m_imageInfo;
    std::uint64_t m_imageSize = 0;
    std::vector<std::uint8_t> m_plan; // the set's image reference, as the set file stores it
    std::array<std::uint8_t, 32> m_digest{};
    bool m_digestKnown = false;  // every byte fed: m_digest is theirs
    bool m_lastByteSent = false; // udp-sender has sent every byte: reports count from now on
    Clock::time_point m_nextDigest{};
    std::vector<std::uint64_t> m_partitionEnds; // stream offsets, in partition order
    int m_senderPid = -1;
    // Progress samples: udp-sender's own count of the bytes every receiver
    // has acknowledged.
    std::uint64_t m_lastSent = 0;
    Clock::time_point m_lastTick{};
};

} // namespace obrix::master
