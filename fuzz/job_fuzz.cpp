// Job files come from the shared queue directory: any bytes must be refused
// or read without reading past the data, and what reads must write back.
#include "queue/Job.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    obrix::CJob job;
    (void)obrix::ReadJobIdentity(std::span<const std::uint8_t>(data, size));
    // The console's header patch works on any bytes: it changes only the
    // header, or nothing when there is none.
    std::vector<std::uint8_t> patched(data, data + size);
    obrix::FixedText<obrix::job_header::kDescriptionSize> desc;
    desc.assign("patched");
    if (obrix::patchJobHeader(patched, &desc, std::uint8_t(obrix::JOB_HELD)) !=
        (size >= obrix::job_header::kSize))
        __builtin_trap();
    if (obrix::jobHeaderStatus(patched) != (size >= obrix::job_header::kSize
                                                ? std::optional<std::uint8_t>(obrix::JOB_HELD)
                                                : std::nullopt))
        __builtin_trap();
    if (job.parse(std::span<const std::uint8_t>(data, size))) {
        std::string out;
        job.serialize(out);
        obrix::CJob again;
        again.parse(out);
    }
    return 0;
}
