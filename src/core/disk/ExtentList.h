#pragma once

#include "disk/ImageStream.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace obrix::disk {

// No limit of its own: extents count in 64 bits.
inline constexpr std::uint64_t kExtentBlockLimit = std::numeric_limits<std::uint64_t>::max();

// Adds the blocks [start, start + count) to extents kept in rising order, as
// the allocation map readers find used blocks: a run that continues the last
// extent lengthens it; blocks at or past `limit` are dropped, and an empty
// run adds nothing.
void appendExtent(std::vector<Extent>& out, std::uint64_t start, std::uint64_t count,
                  std::uint64_t limit = kExtentBlockLimit);

} // namespace obrix::disk
