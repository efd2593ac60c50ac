// The swap header reader on arbitrary bytes taken for a swap area's start:
// it must refuse cleanly, and a header it accepts is remade for the same
// area with the same label, UUID and size.

#include "disk/SwapArea.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrix::disk;
    std::string why;
    const std::optional<SwapHeader> h = parseSwapHeader(data, size, std::uint64_t(size) * 4, &why);
    if (!h)
        return 0;
    const std::uint64_t area = (std::uint64_t(h->lastPage) + 1) * h->pageBytes;
    const auto page = makeSwapHeader(*h, area);
    if (!page)
        std::abort();
    const std::optional<SwapHeader> back = parseSwapHeader(page->data(), page->size(), area, &why);
    if (!back || back->uuid != h->uuid || back->label != h->label || back->lastPage != h->lastPage)
        std::abort();
    return 0;
}
