#pragma once

#include "ClientNetwork.h"
#include "ImageSink.h"

#include "cloning/ControlProtocol.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace obrix::client {

struct ImagingConfig {
    InterfaceInfo iface;
    std::filesystem::path target;
    // Where joins go: the master's address, or the interface's broadcast.
    std::optional<Ipv4> master;
    std::uint16_t controlPort = control::kDefaultPort;
    // The master's public key: only messages signed with it are taken.
    std::optional<PublicKey> masterKey;
    std::string receiver = "udp-receiver";
    std::vector<std::string> receiverArgs; // added to udp-receiver's own
    bool receiverOutput = false;           // let udp-receiver's messages through
    std::chrono::seconds receiveTimeout{60};
    std::chrono::milliseconds joinInterval{250}; // a master that starts late hears us soon
    std::chrono::milliseconds resend{1000};      // reports again; tells the master we are here
    // After "join again later" (a job is under way, or has no computer
    // left), the next join goes after this pause.
    std::chrono::milliseconds rejoinPause{2000};
    // How long a client with the whole image waits for the master's digest.
    std::chrono::milliseconds digestWait{10'000};
    int reportTries = 30;
};

enum class ImagingEnd { Restored, Failed, Refused, Aborted, Stopped };

struct ImagingResult {
    ImagingEnd end = ImagingEnd::Stopped;
    control::After after = control::After::Wait;
    std::string text;
    // The disk holds a recognised system that could not be personalised: it
    // would start as the computer it was captured from, so it is not
    // rebooted into.
    bool unpersonalised = false;
};

// One imaging session: announce this computer (until a master assigns it;
// a master that says a job is under way is asked again for the next one,
// and one that says we hold no computer, before its start, is joined
// again), take the assignment, receive
// the image with udp-receiver into the sink while checking its digest,
// report the outcome until the master acknowledges it, and return what the
// master says to do next. Each step is one line of `log`.
ImagingResult runImaging(const ImagingConfig& config, ImageSink& sink, std::ostream& log,
                         const std::atomic<bool>& stop);

} // namespace obrix::client
