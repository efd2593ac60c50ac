#pragma once

#include "MasterOptions.h"

#include "image/ImageInfo.h"
#include "model/Status.h"
#include "monitor/MasterStatus.h"
#include "remote/ControlProtocol.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace obrix {
class CJob;
}

namespace obrix::master {

// The master's control socket, open for the whole run: clients join on it
// by broadcast, and every later message of a session goes over it.
class SessionNetwork {
public:
    ~SessionNetwork();
    bool open(const MasterOptions& options, std::string* error);
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// One job from the first join to the last report. The first client to join
// is the job's master computer: the console shows the session's progress
// through it (its entry's bMaster, the master status file's uidMaster),
// while it is imaged like every other computer.
class MasterSession {
public:
    MasterSession(const MasterOptions& options, std::filesystem::path dataDir, CJob& job,
                  SessionNetwork& network, const RemoteAuthKey* key, const std::atomic<bool>& stop,
                  std::ostream& log);
    ~MasterSession();
    // False when the job could not be carried to an end (its file went, or
    // the program was stopped).
    bool run();

private:
    struct Computer {
        Uid uid;
        std::string name;
        NodeAddress recordedNode{};
        bool hasClient = false;
        NodeAddress mac{};
        std::array<std::uint8_t, 4> ip{};
        std::array<std::uint8_t, 4> broadcast{};
        std::uint16_t port = 0; // the client's control port
        bool ready = false;
        bool reported = false;
        CStatus status;
    };
    using Clock = std::chrono::steady_clock;

    bool preparePlan();
    bool prepareImage();
    bool waitForClients();
    bool startClients();
    // The image's digest to the clients still receiving, and again every
    // 500 ms until they report.
    void sendDigest();
    void resendDigest();
    bool sendImage();
    void collectReports(Clock::time_point until);
    bool finish();

    void handle(const control::Message& m, const std::array<std::uint8_t, 4>& from,
                std::uint16_t port);
    void assign(const control::Message& join, const std::array<std::uint8_t, 4>& from,
                std::uint16_t port);
    void takeReport(Computer& c, const control::Message& m);
    void sendTo(const Computer& c, control::Message m);
    void sendAll(control::Type type, const std::string& text = {});
    bool pollControl(int timeoutMs);
    Computer* byMac(const NodeAddress& mac);

    void fail(Computer& c, const std::string& text);
    void setMasterStatus(std::uint8_t code, std::uint8_t pct, const std::string& text);
    bool publish();
    bool writeJobFile();
    bool abortRequested();
    bool abortAll(const std::string& why);
    std::size_t clientCount() const;
    void event(const std::string& text);

    const MasterOptions& m_o;
    std::filesystem::path m_dataDir;
    CJob& m_job;
    SessionNetwork& m_net;
    const RemoteAuthKey* m_key;
    const std::atomic<bool>& m_stop;
    std::ostream& m_log;
    std::uint64_t m_session = 0;
    std::vector<Computer> m_computers;
    int m_master = -1; // index of the master computer
    CMasterStatus m_report;
    bool m_reportWritten = false;
    std::filesystem::path m_image;
    // The image's partitions, when its header reads: a joining client's
    // disk is checked against the set's plan as its restore will check it.
    std::unique_ptr<ImageInfo> m_imageInfo;
    std::uint64_t m_imageSize = 0;
    std::vector<std::uint8_t> m_plan; // the set's image reference, as the set file stores it
    std::array<std::uint8_t, 32> m_digest{};
    bool m_digestKnown = false; // every byte fed: m_digest is theirs
    std::chrono::steady_clock::time_point m_nextDigest{};
    std::vector<std::uint64_t> m_partitionEnds; // stream offsets, in partition order
    int m_senderPid = -1;
};

} // namespace obrix::master
