// The decoder a client runs on every datagram it receives.
#include "remote/RemoteDatagram.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto d = obrix::decodeRemoteDatagram({data, size});
    if (d) {
        // The node limit follows the datagram's kind: Reboot is held to kRebootSlots, anything
        // else to kExecuteSlots.
        const std::size_t slots = d->kind == obrix::DecodedRemoteDatagram::Kind::Reboot
                                      ? obrix::remote_layout::kRebootSlots
                                      : obrix::remote_layout::kExecuteSlots;
        if (d->nodes.size() > slots ||
            d->commandLine.size() > obrix::remote_layout::kMaxCommandLength)
            std::abort();
        // The addresses are worked out only to exercise that code on whatever nodes the decoder
        // let through, so the result is dropped.
        for (const auto& n : d->nodes)
            (void)d->addresses(n);
    }
    return 0;
}
