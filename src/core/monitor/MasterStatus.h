#pragma once

#include "base/ByteStream.h"
#include "model/Status.h"
#include "model/Uid.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace obrix {

// What the master program reports about the job it works on: the content of
// one master status file, and the copy that the master computer's entry
// holds in memory.
//
// File: uidMaster 8, uidJob 8, reserved 4, bContinue 4, bPingClients 4,
// nMaxBandwidth 2, nPart 1, pctPartComplete 1, pctTotComplete 1,
// nBcastSpeed 2, the master's status block 86, then a uint16 count and the
// uids of lstClients, and a uint16 count and the uids of lstFailed.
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

    static constexpr std::size_t kFixedSize = 121;
    // A file with both lists empty.
    static constexpr std::size_t kMinStoredSize = kFixedSize + 2 + 2;
    static constexpr std::size_t kMaxStoredSize = kMinStoredSize + 2 * 0xFFFF * Uid::kStoredSize;

    CMasterStatus() = default;
    explicit CMasterStatus(std::string path) : szPath(std::move(path)) {}

    // Back to the defaults, keeping both uids, the reserved field and the lists.
    void reset();
    // Every field, szPath and the lists included.
    void copyFrom(const CMasterStatus& other) { *this = other; }

    // False when a list holds more uids than its 16-bit count can say.
    bool write(ByteWriter& w) const;
    // Reading empties both lists first. A list cut short keeps the uids read
    // so far, but the read fails: a file caught half-written is never taken
    // for a whole report.
    bool read(ByteReader& r);

    enum class Direction { Read, Write };
    // Writes the record at the stream's position, or reads it from there to
    // the end of the stream. False for a null stream, one already in error,
    // or a transfer that fails.
    bool serialize(std::FILE* stream, Direction direction);

    // Reads or writes the file szPath through the retrying open. A record
    // without a path is given a new file name in the queue directory under
    // `dataDir` (empty: the current directory), which becomes szPath. The
    // write replaces the file whole, so a failure leaves it as it was.
    bool readFile(const std::filesystem::path& dataDir = {});
    bool writeFile(const std::filesystem::path& dataDir = {});

    bool operator==(const CMasterStatus&) const = default;

private:
    bool choosePath(const std::filesystem::path& dataDir);
};

} // namespace obrix
