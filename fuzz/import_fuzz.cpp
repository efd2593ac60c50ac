// Feeds arbitrary bytes to the import of computers from a text file: the
// file is outside input, prepared by hand or by other programs.

#include "base/Prompt.h"
#include "document/Import.h"
#include "model/Set.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

class QuietPrompt final : public obrix::Prompt {
public:
    void message(std::string_view, Icon) override {}
    Answer ask(std::string_view, Buttons, Icon) override { return Answer::Cancel; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QuietPrompt prompt;
    obrix::CSet set;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool ok = obrix::ImportFromText(set, text, prompt);
    // Every field stays within its record: the names and texts are held
    // with their terminators, and a good import writes a readable set.
    for (const obrix::CComputer& c : set.lstComputers)
        if (c.szName.length() > 15 || c.szAlias.length() > 31 || c.szHostName.length() > 63)
            __builtin_trap();
    if (ok) {
        obrix::ByteWriter w;
        if (!set.write(w))
            __builtin_trap();
        obrix::ByteReader r(w.buffer().data(), w.size());
        obrix::CSet back;
        if (!back.read(r) || back.lstComputers.size() != set.lstComputers.size())
            __builtin_trap();
    }
    return 0;
}
