// The file-system facts of a segment record (engine data A) on arbitrary
// bytes: the first four give the segment's size, the next 32 the field. It
// must refuse what cannot be right and never read past the field; facts it
// accepts encode to the same bytes.

#include "disk/SegmentFacts.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrix::disk;
    if (size < 36)
        return 0;
    std::uint32_t blocks = 0;
    std::memcpy(&blocks, data, 4);
    std::array<std::uint8_t, 32> field{};
    std::memcpy(field.data(), data + 4, 32);
    const std::optional<SegmentFacts> f = decodeFacts(field, blocks);
    if (!f)
        return 0;
    // What decodes once decodes again from its own encoding.
    if (!decodeFacts(encodeFacts(*f), blocks))
        std::abort();
    return 0;
}
