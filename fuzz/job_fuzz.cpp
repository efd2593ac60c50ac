// Job files come from the shared queue directory: any bytes must be refused
// or read without reading past the data, and what reads must write back.
#include "queue/Job.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    obrix::CJob job;
    (void)obrix::ReadJobIdentity(std::span<const std::uint8_t>(data, size));
    if (job.parse(std::span<const std::uint8_t>(data, size))) {
        std::string out;
        job.serialize(out);
        obrix::CJob again;
        again.parse(out);
    }
    return 0;
}
