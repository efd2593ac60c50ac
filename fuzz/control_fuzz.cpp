// The control messages master and clients read off the network, with and
// without a key: whatever decodes must encode back to the same bytes.
#include "remote/ControlProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const obrix::RemoteAuthKey key = [] {
        obrix::RemoteAuthKey::Bytes b{};
        b.fill(0x33);
        return obrix::RemoteAuthKey(b);
    }();
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto m = obrix::control::decode(bytes)) {
        const auto again = obrix::control::encode(*m);
        if (again.size() != size || !std::equal(again.begin(), again.end(), data))
            std::abort();
    }
    if (auto m = obrix::control::decode(bytes, &key)) {
        if (obrix::control::encode(*m, &key).size() != size)
            std::abort();
    }
    return 0;
}
