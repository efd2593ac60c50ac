/*
 * Reads and builds the first page of a swap area. parseSwapHeader takes page size, last page, UUID
 * and label from it; makeSwapHeader writes page size, UUID and label back but works out the last
 * page from the new area's size, so an area can be resized and keep its identity.
 */
#include "disk/SwapArea.h"

#include "disk/LittleEndian.h"

#include <cstring>

namespace obrix::disk {

namespace {

constexpr char kSwapSignature[10] = {'S', 'W', 'A', 'P', 'S', 'P', 'A', 'C', 'E', '2'};
constexpr std::uint32_t kSwapMinPages = 10;

void swapPut32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

} // namespace

std::optional<SwapHeader> parseSwapHeader(const std::uint8_t* data, std::size_t size,
                                          std::uint64_t areaBytes, std::string* why) {
    // The page size shows only in where the signature lies, in the last 10 bytes of the first
    // page: offset 4086 for 4096-byte pages. So each size is tried in turn.
    for (std::uint32_t page : {4096u, 8192u, 16384u, 65536u}) {
        if (size < page || std::memcmp(data + page - 10, kSwapSignature, 10) != 0)
            continue;
        SwapHeader h;
        h.pageBytes = page;
        const std::uint32_t version = le32(data + 1024);
        h.lastPage = le32(data + 1028);
        const std::uint32_t badPages = le32(data + 1032);
        std::memcpy(h.uuid.data(), data + 1036, 16);
        std::memcpy(h.label.data(), data + 1052, 16);
        // lastPage is an index, so ten pages mean at least 9, and one more than it must fit the
        // area.
        if (version != 1 || badPages != 0 || h.lastPage < kSwapMinPages - 1 ||
            std::uint64_t(h.lastPage) + 1 > areaBytes / page) {
            if (why)
                *why = "the swap header is not one this program takes (version 1, no bad "
                       "pages, inside its partition)";
            return std::nullopt;
        }
        return h;
    }
    if (why)
        *why = "no swap signature";
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> makeSwapHeader(const SwapHeader& h,
                                                        std::uint64_t areaBytes) {
    // A partial page at the end is dropped: 1 MiB in 4096-byte pages gives 256 pages, last page
    // 255.
    const std::uint64_t pages = areaBytes / h.pageBytes;
    if (pages < kSwapMinPages || pages - 1 > UINT32_MAX)
        return std::nullopt;
    // The zero fill also sets the bad page count to 0, which parseSwapHeader demands.
    std::vector<std::uint8_t> page(h.pageBytes, 0);
    swapPut32(page.data() + 1024, 1);
    swapPut32(page.data() + 1028, std::uint32_t(pages - 1));
    std::memcpy(page.data() + 1036, h.uuid.data(), 16);
    std::memcpy(page.data() + 1052, h.label.data(), 16);
    std::memcpy(page.data() + h.pageBytes - 10, kSwapSignature, 10);
    return page;
}

} // namespace obrix::disk
