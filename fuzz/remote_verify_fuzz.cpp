// The check a client runs on every datagram it receives, with and without
// the console's public key: trailer parsing, the signature, the window and
// the nonce cache.
#include "remote/RemoteAuth.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace std::chrono;
    // The key the seeds are signed with: seed bytes i * 7 + 1.
    static const obrix::PublicKey consoleKey = [] {
        std::array<std::uint8_t, obrix::kSigningSeedSize> seed{};
        for (std::size_t i = 0; i < seed.size(); ++i)
            seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
        return obrix::SigningKey::fromSeed(seed).publicKey();
    }();
    // The seeds are stamped at this time, so that the later checks are reached.
    const system_clock::time_point now{milliseconds(1'790'000'000'000)};
    obrix::RemoteVerifierOptions keyed;
    keyed.consoleKey = consoleKey;
    keyed.nonceCapacity = 4;
    obrix::RemoteRequestVerifier withKey(keyed);
    obrix::RemoteRequestVerifier without({});
    for (int round = 0; round < 2; ++round) {
        auto v = withKey.verify({data, size}, now);
        if (v.accepted() && (!v.authenticated || round == 1))
            std::abort(); // the second time it is a replay
        auto w = without.verify({data, size}, now);
        if (w.accepted() && w.request->kind == obrix::DecodedRemoteDatagram::Kind::Execute)
            std::abort();
    }
    return 0;
}
