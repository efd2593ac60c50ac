// Feeds arbitrary bytes to the set record reader; a set file is outside
// input, and job files embed the same record.

#include "model/Set.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    obrix::ByteReader r(data, size);
    obrix::CSet set;
    if (set.read(r)) {
        // A record that reads must write back to the same bytes it came from.
        obrix::ByteWriter w;
        set.write(w);
        if (w.size() != r.position() || std::memcmp(w.buffer().data(), data, w.size()) != 0)
            __builtin_trap();
        // The checks a set file gets besides: they only look, never fail hard.
        (void)obrix::setFileFault(set, r.remaining());
    }
    return 0;
}
