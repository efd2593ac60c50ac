#pragma once

#include "ImagingClient.h"
#include "RemoteListener.h"

#include <optional>
#include <string>
#include <vector>

namespace obrix::client {

struct ClientOptions {
    std::string interface;
    std::string disk;
    std::string mac;            // instead of the interface's own, for tests
    std::string consoleKeyFile; // the console's public key: remote requests are checked
    bool allowUnauthenticatedExecute = false;
    std::string rebootCommand = "systemctl reboot";
    bool executeShell = false;
    int remotePort = 34910;
    std::string listenAddress = "0.0.0.0";
    int controlPort = 34911;
    std::string master;
    std::string masterKeyFile; // the master's public key: its messages must be signed
    bool listenOnly = false;
    std::string receiver = "udp-receiver";
    int receiveTimeout = 60;
    int authWindow = 60;
    bool exitAfterImaging = false;
    bool verbose = false;
    bool raw = false; // the stream written as it comes, not restored
};

// Parses the command line; the exit code to leave with (0 after --help, 2
// for a usage error), or nothing to go on.
std::optional<int> parseClientOptions(int argc, char** argv, ClientOptions& out);

} // namespace obrix::client
