// udp-sender's standard error as the master reads it: any bytes, in any
// pieces, give a count that never goes back and lines of bounded length.
#include "cloning/SenderProgress.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    obrix::SenderProgress p;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    std::uint64_t last = 0;
    // The first byte sets the piece size, as the pipe might split them.
    const std::size_t piece = size ? std::size_t(data[0] % 64) + 1 : 1;
    for (std::size_t at = 0; at < all.size(); at += piece) {
        p.feed(all.substr(at, piece));
        if (p.bytesAcknowledged() < last)
            std::abort();
        last = p.bytesAcknowledged();
        for (const auto& line : p.takeLines())
            if (line.size() > 1024)
                std::abort();
    }
    return 0;
}
