// The queue index is written by the master too: its lines and the paths
// they name are outside input.
#include "queue/QueueIndex.h"
#include "queue/QueuePaths.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::string& line : obrix::parseIndexLines(text)) {
        if (line.size() > obrix::kMaxIndexLine)
            __builtin_trap();
        if (auto p = obrix::queueFilePath("/data", line))
            if (p->parent_path() != "/data/jobqueue")
                __builtin_trap(); // a job path may never leave the queue directory
    }
    // A rewrite keeps the lines it does not change byte for byte.
    const auto raw = obrix::splitRawIndexLines(text);
    if (obrix::splitRawIndexLines(obrix::encodeIndexLines(raw)) != raw)
        __builtin_trap();
    return 0;
}
