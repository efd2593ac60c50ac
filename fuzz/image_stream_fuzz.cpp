// The image stream reader on arbitrary bytes: the leading part, every
// section and chunk, the trailer. It must fail cleanly, never read past a
// buffer or allocate beyond what the checks allow.

#include "disk/ImageStream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    obrix::disk::MemorySource source(data, size);
    obrix::disk::ImageStreamReader reader(source, 1);
    obrix::ImageInfo info;
    obrix::DescriptionBlock description{};
    if (!reader.readLeadingPart(info, description))
        return 0;
    obrix::disk::SectionHeader header;
    std::vector<std::uint8_t> chunk;
    std::uint64_t first = 0;
    while (reader.nextSection(header))
        while (!reader.sectionDone() && reader.nextChunk(first, chunk)) {
        }
    reader.finish();
    return 0;
}
