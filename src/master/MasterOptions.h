#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace obrix::master {

struct MasterOptions {
    std::filesystem::path dataDir = ".";
    std::string interface;
    // Start a job once every computer has a client, or after this many
    // seconds with the clients there are, or (startNow) with the first.
    std::optional<int> waitSeconds;
    bool startNow = false;
    bool follow = false;
    int controlPort = 34911;
    int dataPort = 9000;          // udpcast port base
    std::string multicastAddress; // udp-sender --mcast-data-address
    int maxBandwidth = 0;         // Mbps, 0: unlimited
    int senderMaxWait = 30;       // udp-sender --max-wait
    int retriesUntilDrop = 30;    // udp-sender --retries-until-drop
    int readyTimeout = 15;        // seconds for the clients to start receiving
    int reportTimeout = 120;      // seconds for the reports after the transfer
    std::string after = "wait";   // what the clients do afterwards: wait, reboot, exit
    // The only directories whose images the master sends (besides the data
    // directory when none is given).
    std::vector<std::filesystem::path> imageDirs;
    std::string signingKeyFile; // the master's Ed25519 key: its messages are signed
    std::string makeKeyFile;    // --make-key: write a new key pair and leave
    int clientTimeout = 5;      // seconds of silence before a joined client is dropped
    std::string sender = "udp-sender";
    std::vector<std::string> senderArgs;  // more udp-sender options
    bool senderOutput = false;            // let udp-sender's own messages through
    std::chrono::milliseconds poll{1000}; // queue poll when following
    // The magic packets at the start of a job, to every computer whose node
    // address was recorded, and again after wakeAgain to those still silent.
    bool wake = true;
    int wakePort = 9;
    std::chrono::seconds wakeAgain{30};
    // --pxe DIR: the clients' boot files served by dnsmasq, a child of the
    // master, as proxy DHCP (or over dhcpRange, FROM,TO) and TFTP on
    // pxeInterface (default: interface); printPxeConfig prints its
    // configuration instead, for a dnsmasq run as a service of its own.
    std::filesystem::path pxeDir;
    std::string pxeInterface;
    std::string dhcpRange;
    bool printPxeConfig = false;
    std::string dnsmasq = "dnsmasq";
};

std::optional<int> parseMasterOptions(int argc, char** argv, MasterOptions& out);

} // namespace obrix::master
