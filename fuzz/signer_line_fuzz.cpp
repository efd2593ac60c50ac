// A line the signing helper takes from its caller: hexadecimal digits that
// must make a reboot or execute datagram before anything is signed.
#include "remote/ConsolePassword.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace std::chrono;
    static const obrix::SigningKey key = [] {
        std::array<std::uint8_t, obrix::kSigningSeedSize> seed{};
        seed.fill(0x5C);
        return obrix::SigningKey::fromSeed(seed);
    }();
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const std::string answer =
        obrix::signerTrailerLine(line, key, system_clock::time_point(milliseconds(1)));
    if (!answer.starts_with(obrix::kSignerError) &&
        answer.size() != 2 * obrix::remote_auth::kTrailerSize)
        std::abort();
    return 0;
}
