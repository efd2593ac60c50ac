#pragma once

#include "base/ByteStream.h"
#include "base/FixedText.h"

#include <cstdint>

namespace obrix {

// Status codes of fStatus: the one table of what a master writes (the master
// program and its stand-in alike) and the console reads; any other non-zero
// value means in progress and is passed through as the master wrote it.
//
// While it works, the master computer's own code is odd (kMasterServing,
// kSending, kAwaitingReports): the console's current-status dialog and the
// abort command are offered for a master whose code is odd (kFailed is odd
// too: the dialog then shows the last report). A client's codes while it
// works are kWaitingForClient, kJoined and kSending.
namespace status_code {
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kWaitingForClient = 2; // no client has joined for it yet
inline constexpr std::uint8_t kSending = 3;          // the image is on its way
inline constexpr std::uint8_t kJoined = 4;           // its client has joined
inline constexpr std::uint8_t kAwaitingReports = 5;  // sent; the clients' reports are awaited
inline constexpr std::uint8_t kFinished = 6;
inline constexpr std::uint8_t kMasterServing = 7; // the master waits for its clients
inline constexpr std::uint8_t kFailed = 0xFF;

// The odd-code rule: whether a master computer with this code has a
// current status for the console to show (and a master to ask to abort).
constexpr bool showsMasterStatus(std::uint8_t code) {
    return (code & 1) != 0;
}
static_assert(showsMasterStatus(kMasterServing) && showsMasterStatus(kSending) &&
              showsMasterStatus(kAwaitingReports));
static_assert(!showsMasterStatus(kNone) && !showsMasterStatus(kFinished));
} // namespace status_code

// The last known status of one computer; 86 bytes on disk.
struct CStatus {
    std::int32_t bSlave = 1;
    std::uint8_t fStatus = status_code::kNone;
    std::uint8_t pctComplete = 0;
    FixedText<80> szStatus;

    static constexpr std::size_t kStoredSize = 86;

    void reset() { *this = CStatus(); }
    // A master computer whose code is odd (status_code::showsMasterStatus).
    bool showsMasterStatus() const {
        return bSlave == 0 && status_code::showsMasterStatus(fStatus);
    }
    void write(ByteWriter& w) const;
    bool read(ByteReader& r);

    bool operator==(const CStatus&) const = default;
};

} // namespace obrix
