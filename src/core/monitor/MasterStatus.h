#pragma once

#include "model/Status.h"
#include "model/Uid.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace obrix {

// What the master program reports about the job it works on: the content of
// one master status file, and the copy that the master computer's entry
// holds in memory.
struct CMasterStatus {
    std::string szPath; // memory only: the file the record was read from
    Uid uidMaster;
    Uid uidJob;
    std::array<std::uint8_t, 4> abReserved{};
    std::int32_t bContinue = 1;
    std::int32_t bPingClients = 0;
    std::uint16_t nMaxBandwidth = 0;
    std::uint8_t nPart = 0;
    std::uint8_t pctPartComplete = 0;
    std::uint8_t pctTotComplete = 0;
    std::uint16_t nBcastSpeed = 0;
    CStatus status;
    std::vector<Uid> lstClients;
    std::vector<Uid> lstFailed;

    // Back to the defaults, keeping both uids, the reserved field and the lists.
    void reset();

    bool operator==(const CMasterStatus&) const = default;
};

} // namespace obrix
