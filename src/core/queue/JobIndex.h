#pragma once

#include "base/ByteStream.h"
#include "base/FixedText.h"
#include "base/RecordPool.h"
#include "model/Uid.h"

#include <array>
#include <cstdint>

namespace obrix {

struct CComputer;

// One computer of a job as the job file lists it; 84 bytes on disk. The
// master program records each computer's status and addresses here.
// Records come from the record pool, as a job holds one per computer.
struct CJobIndex : RecordPoolAllocated<CJobIndex> {
    FixedText<32> szAlias;
    FixedText<32> szName;
    std::uint8_t fStatus = 0;
    Uid uid;
    std::uint8_t bMaster = 0;
    std::array<std::uint8_t, 4> netAddr{};
    std::array<std::uint8_t, 6> nodeAddr{};

    static constexpr std::size_t kStoredSize = 84;

    CJobIndex() = default;
    // A new entry for a computer of the job's set.
    explicit CJobIndex(const CComputer& computer);

    void write(ByteWriter& w) const;
    bool read(ByteReader& r);

    bool operator==(const CJobIndex&) const = default;
};

} // namespace obrix
