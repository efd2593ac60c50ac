// Feeds arbitrary bytes to the reader of the alias file "alias.zqd".

#include "aliases/AliasList.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> aliases = obrix::parseAliasLines(bytes);
    std::string written;
    for (const std::string& a : aliases) {
        if (a.size() > 31 || a.find('\0') != std::string::npos)
            __builtin_trap();
        written += a;
        written += "\r\n";
    }
    // What the file gave, written back as the list writes it, reads the same
    // unless an alias holds a CR of its own (which the line rule cannot).
    bool hasCr = false;
    for (const std::string& a : aliases)
        hasCr = hasCr || a.find('\r') != std::string::npos;
    if (!hasCr && obrix::parseAliasLines(written) != aliases)
        __builtin_trap();
    return 0;
}
