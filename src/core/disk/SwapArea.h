#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace obrix::disk {

// A Linux swap area's header (version 1, "SWAPSPACE2"): its first page
// holds the label and UUID; nothing else of the area outlives a restart,
// so an image stores the first page only and a restore writes a fresh
// header for the partition's new size.
struct SwapHeader {
    std::uint32_t pageBytes = 4096;
    std::uint32_t lastPage = 0;
    std::array<std::uint8_t, 16> uuid{};
    std::array<std::uint8_t, 16> label{};
};

// The header at the start of `data` (at least 64 KiB, or the whole area
// when it is smaller); the page size is where the signature is found.
std::optional<SwapHeader> parseSwapHeader(const std::uint8_t* data, std::size_t size,
                                          std::uint64_t areaBytes, std::string* why);

// A fresh first page for an area of `areaBytes`, with `header`'s page size,
// UUID and label; nothing when the area holds fewer than 10 pages.
std::optional<std::vector<std::uint8_t>> makeSwapHeader(const SwapHeader& header,
                                                        std::uint64_t areaBytes);

} // namespace obrix::disk
