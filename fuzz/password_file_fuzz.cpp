// The console's password file as its readers take it: the record's fields,
// and for a record of the cheapest costs the seal's check too.
#include "remote/ConsolePasswordFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto sealed = obrix::decodePasswordFile({data, size});
    if (!sealed)
        return 0;
    const auto again = obrix::encodePasswordFile(*sealed);
    if (!std::equal(again.begin(), again.end(), data))
        std::abort(); // every field is read as written
    // Larger costs are only slow, not different: the seal is checked where
    // the derivation stays quick.
    if (sealed->cost.operations <= 2 && sealed->cost.memoryBytes <= 65536) {
        auto unsealed = obrix::unsealConsoleKey(*sealed, "pw");
        if (unsealed.status == obrix::ConsoleKeyUnseal::Status::Unlocked &&
            unsealed.key->publicKey() != sealed->publicKey)
            std::abort();
    }
    return 0;
}
