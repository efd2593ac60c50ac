// Feeds arbitrary names to the recognition of whole-file temporaries: the
// names come from directory listings that other programs and users fill,
// and a wrong answer would remove a file that is not ours.

#include "base/WholeFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const auto owner = obrix::temporaryOwner(name);
    if (!owner)
        return 0;
    // A process id is positive and small; the name carries it in decimal.
    if (*owner <= 0 || *owner > 999999999)
        std::abort();
    const std::string digits = std::to_string(*owner);
    if (name.find(digits) == std::string_view::npos)
        std::abort();
    // Ours start with a dot; the earlier form ends with ".tmp".
    if (name.front() != '.' && !name.ends_with(".tmp"))
        std::abort();
    return 0;
}
