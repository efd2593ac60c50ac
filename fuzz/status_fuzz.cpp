// Master status files are written by the master program.
#include "base/ByteStream.h"
#include "monitor/MasterStatus.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    obrix::CMasterStatus report;
    obrix::ByteReader r(data, size);
    if (report.read(r)) {
        obrix::ByteWriter w;
        if (!report.write(w) || w.size() > size)
            __builtin_trap();
    }
    return 0;
}
