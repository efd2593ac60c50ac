#include "disk/ExtentList.h"

#include <algorithm>

namespace obrix::disk {

void appendExtent(std::vector<Extent>& out, std::uint64_t start, std::uint64_t count,
                  std::uint64_t limit) {
    if (start >= limit || count == 0)
        return;
    count = std::min(count, limit - start);
    // start + count <= limit here, so the end of a lengthened extent fits.
    if (!out.empty() && out.back().start + out.back().count == start)
        out.back().count += count;
    else
        out.push_back({start, count});
}

} // namespace obrix::disk
