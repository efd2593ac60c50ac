#pragma once

#include "remote/RemoteAuth.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>

namespace obrix::client {

// How the client carries out the two requests.
struct RemoteActionConfig {
    std::string rebootCommand = "systemctl reboot";
    // Run execute requests through /bin/sh -c instead of splitting them
    // into words; only when the administrator asks for it.
    bool executeThroughShell = false;
};

// What the listener does with a request it has accepted: start a program
// from its words. Tests replace it.
using ProgramStarter =
    std::function<bool(const std::vector<std::string>& argv, std::string& error)>;
bool startDetached(const std::vector<std::string>& argv, std::string& error);

enum class RemoteOutcome { NotForUs, Refused, Started, StartFailed };

// The client's side of the remote requests: every datagram is checked by the
// verifier; one that is accepted and carries this computer's MAC among its
// node addresses is acted upon. Each decision is one line of `log`.
class RemoteListener {
public:
    RemoteListener(RemoteVerifierOptions verifier, NodeAddress mac, RemoteActionConfig config,
                   std::ostream& log, ProgramStarter starter = startDetached);
    RemoteOutcome handle(std::span<const std::uint8_t> datagram,
                         std::chrono::system_clock::time_point now);

private:
    RemoteRequestVerifier m_verifier;
    NodeAddress m_mac;
    RemoteActionConfig m_config;
    std::ostream& m_log;
    ProgramStarter m_start;
};

// Receives on a bound UDP socket until `stop` is set (polled every 200 ms).
void runRemoteListener(int socket, RemoteListener& listener, const std::atomic<bool>& stop);

// A UDP socket bound to address:port for the remote requests, with
// broadcasts received; -1 with a reason.
int openRemoteSocket(const std::string& address, std::uint16_t port, std::string* error);

} // namespace obrix::client
