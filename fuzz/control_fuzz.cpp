// The control messages master and clients read off the network, with and
// without the master's public key: whatever decodes must encode back to the
// same bytes (less the signature, which only the master's key can make).
#include "cloning/ControlProtocol.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const obrix::SigningKey key = [] {
        std::array<std::uint8_t, obrix::kSigningSeedSize> seed{};
        seed.fill(0x33);
        return obrix::SigningKey::fromSeed(seed);
    }();
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto m = obrix::control::decode(bytes)) {
        const auto again = obrix::control::encode(*m);
        const std::size_t body = m->isSigned ? size - obrix::kSignatureSize : size;
        // The same bytes but the flag that says a signature follows.
        if (again.size() != body || !std::equal(again.begin(), again.begin() + 6, data) ||
            !std::equal(again.begin() + 7, again.end(), data + 7))
            std::abort();
    }
    if (auto m = obrix::control::decode(bytes, &key.publicKey())) {
        // Ed25519 signatures are deterministic: the same message, the same bytes.
        const auto again = obrix::control::encode(*m, &key);
        if (again.size() != size || !std::equal(again.begin(), again.end(), data))
            std::abort();
    }
    return 0;
}
