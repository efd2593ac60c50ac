#include "disk/ExtentList.h"

#include <algorithm>

namespace obrix::disk {

void appendExtent(std::vector<Extent>& out, std::uint64_t start, std::uint64_t count,
                  std::uint64_t limit) {
    limit = std::min(limit, kExtentBlockLimit);
    if (start >= limit || count == 0)
        return;
    count = std::min(count, limit - start);
    // start + count <= 2^32 here, so the end of a lengthened extent fits.
    if (!out.empty() && std::uint64_t(out.back().start) + out.back().count == start &&
        std::uint64_t(out.back().count) + count < kExtentBlockLimit)
        out.back().count += std::uint32_t(count);
    else
        out.push_back({std::uint32_t(start), std::uint32_t(count)});
}

} // namespace obrix::disk
