#pragma once

#include "base/ByteStream.h"
#include "base/FixedText.h"

#include <cstdint>

namespace obrix {

// Status codes of fStatus as the console reads them; any other non-zero
// value means in progress and is passed through as the master wrote it.
namespace status_code {
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kFinished = 6;
inline constexpr std::uint8_t kMasterServing = 7;
inline constexpr std::uint8_t kFailed = 0xFF;
} // namespace status_code

// The last known status of one computer; 86 bytes on disk.
struct CStatus {
    std::int32_t bSlave = 1;
    std::uint8_t fStatus = status_code::kNone;
    std::uint8_t pctComplete = 0;
    FixedText<80> szStatus;

    static constexpr std::size_t kStoredSize = 86;

    void reset() { *this = CStatus(); }
    void write(ByteWriter& w) const;
    bool read(ByteReader& r);

    bool operator==(const CStatus&) const = default;
};

} // namespace obrix
