// The computer record of the assignment message comes from the network: any
// bytes must be refused or decoded, and what decodes encodes back to the
// same bytes (every byte of the record has one meaning).
#include "personalise/ComputerSettings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto settings = obrix::decodeComputerSettings({data, size}, &error);
    if (!settings)
        return 0;
    const auto again = obrix::encodeComputerSettings(*settings);
    if (!again || *again != std::string(reinterpret_cast<const char*>(data), size))
        std::abort();
    return 0;
}
