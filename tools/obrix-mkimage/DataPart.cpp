/*
 * Produces a complete image file in memory, with generated block contents in place of real disk
 * data. The JSON description and the ImageSpec made from it are walked side by side to gather the
 * sections, which are then fed to one stream writer after the leading part. Any failure along the
 * way surfaces as std::runtime_error.
 */
#include "DataPart.h"

#include "disk/ImageStream.h"

#include <cstdio>
#include <stdexcept>

namespace obrix::mkimage {

namespace {

using nlohmann::json;

struct Section {
    disk::SectionHeader header;
};

// Segments in segment-list order (the root, then each segment, a container
// followed by its contents), paired with their descriptions.
void collect(const json& j, const SegmentSpec& s, int& index, bool isRoot,
             std::vector<Section>& out) {
    // The number is taken before the children are visited, and a segment without "stored" uses one
    // up too: root 0, its first child 1, that child's child 2, the next child of the root 3.
    const int mine = index++;
    if (j.contains("stored")) {
        Section sec;
        sec.header.segmentIndex = static_cast<std::uint16_t>(mine);
        sec.header.sizeInBlocks = static_cast<std::uint32_t>(s.lSizeInBlocks);
        const std::string fill = j.value("fill", std::string("any"));
        sec.header.fill = fill == "zero" ? disk::stream::kFillZero : disk::stream::kFillAny;
        for (const json& e : j.at("stored"))
            sec.header.extents.push_back(
                {e.at(0).get<std::uint32_t>(), e.at(1).get<std::uint32_t>()});
        // The root is refused whatever its extents are; only the segments below it can have a
        // section.
        if (isRoot || !disk::extentsValid(sec.header.extents, sec.header.sizeInBlocks))
            throw std::runtime_error("segment " + std::to_string(mine) +
                                     ": \"stored\" extents must be ordered, apart and inside it");
        out.push_back(std::move(sec));
    }
    if (s.contentType != 13 || !j.contains("children"))
        return;
    const json& c = j.at("children");
    for (std::size_t i = 0; i < s.children.size(); ++i)
        collect(c[i], s.children[i], index, false, out);
}

} // namespace

std::string imageWithDataPart(const json& description, ImageSpec layout) {
    // The layout is a by-value copy, so the caller's spec keeps its compression type and disk
    // data.
    layout.compressionType = 2;
    layout.diskData.clear();
    std::string error;
    const std::optional<std::string> leading = serializeImage(layout, &error);
    if (!leading)
        throw std::runtime_error(error);
    std::vector<Section> sections;
    int index = 0;
    collect(description.at("disk"), layout.root, index, true, sections);
    disk::StringSink sink;
    disk::ImageStreamWriter w(sink, 1);
    // Once ok turns false, no later writer call is made, so w.error() at the end still tells of
    // the first failure.
    bool ok = w.writeLeadingPart(*leading) && w.beginData(std::uint32_t(sections.size()));
    for (const Section& s : sections) {
        ok = ok && w.beginSection(s.header);
        for (const disk::Extent& e : s.header.extents)
            for (std::uint32_t b = 0; ok && b < e.count; ++b) {
                char block[512];
                // Repeats the line until the block is full and cuts the last copy: "segment 3
                // block 17" with its newline is 19 bytes, so 26 whole copies fill 494 bytes and 18
                // bytes of another fill the rest.
                for (std::size_t at = 0; at < sizeof block;) {
                    char line[64];
                    const int n = std::snprintf(line, sizeof line, "segment %u block %u\n",
                                                s.header.segmentIndex, unsigned(e.start + b));
                    for (int k = 0; k < n && at < sizeof block; ++k)
                        block[at++] = line[k];
                }
                ok = w.addData(reinterpret_cast<const std::uint8_t*>(block), sizeof block);
            }
        ok = ok && w.endSection();
    }
    ok = ok && w.finish();
    if (!ok)
        throw std::runtime_error(w.error());
    // A member of a local is not moved implicitly on return, so without std::move the whole image
    // would be copied.
    return std::move(sink.bytes);
}

} // namespace obrix::mkimage
