#include "disk/ImageStream.h"

#include "image/ImageWriter.h"

#include <gtest/gtest.h>

#include <random>

namespace obrix::disk {
namespace {

// A small image: a disk with a boot record area and one raw partition, its
// data part holding two sections.
struct Sample {
    std::string bytes;
    std::vector<std::uint8_t> boot, part;
    std::vector<Extent> bootExtents{{0, 1}};
    std::vector<Extent> partExtents{{0, 3}, {10, 300}, {400, 100}};
};

Sample makeSample(unsigned threads = 2) {
    Sample s;
    ImageSpec layout;
    layout.description = "stream test";
    layout.compressionType = 2;
    layout.root.contentType = 13;
    layout.root.lSizeInBlocks = 3000;
    SegmentSpec boot;
    boot.contentType = 1;
    boot.lSizeInBlocks = 2048;
    SegmentSpec part;
    part.contentType = 0;
    part.lStartBlock = 2048;
    part.lSizeInBlocks = 900;
    layout.root.children = {boot, part};
    std::mt19937 rng(7);
    s.boot.assign(512, 0);
    for (int i = 0; i < 64; ++i)
        s.boot[std::size_t(i)] = std::uint8_t(i);
    s.part.resize(403 * 512);
    for (std::size_t i = 0; i < s.part.size(); ++i)
        s.part[i] = (i / 4096) % 2 ? std::uint8_t(rng()) : std::uint8_t("compressible "[i % 13]);
    StringSink sink;
    ImageStreamWriter w(sink, threads);
    EXPECT_TRUE(w.writeLeadingPart(*serializeImage(layout)));
    EXPECT_TRUE(w.beginData(2));
    EXPECT_TRUE(w.beginSection({1, stream::kFillZero, 2048, s.bootExtents}));
    EXPECT_TRUE(w.addData(s.boot.data(), s.boot.size()));
    EXPECT_TRUE(w.endSection());
    EXPECT_TRUE(w.beginSection({2, stream::kFillZero, 900, s.partExtents}));
    // Pieces of odd sizes: the writer cuts its own chunks.
    for (std::size_t at = 0; at < s.part.size(); at += 7000)
        EXPECT_TRUE(w.addData(s.part.data() + at, std::min<std::size_t>(7000, s.part.size() - at)));
    EXPECT_TRUE(w.endSection());
    EXPECT_TRUE(w.finish()) << w.error();
    s.bytes = std::move(sink.bytes);
    return s;
}

// Reads a whole stream; the error text, empty on success.
std::string readAll(const std::string& bytes,
                    std::vector<std::vector<std::uint8_t>>* sections = nullptr) {
    MemorySource src(bytes.data(), bytes.size());
    ImageStreamReader r(src, 3);
    ImageInfo info;
    DescriptionBlock desc{};
    if (!r.readLeadingPart(info, desc))
        return r.error();
    SectionHeader h;
    while (r.nextSection(h)) {
        std::vector<std::uint8_t> all;
        std::uint64_t first = 0;
        std::vector<std::uint8_t> chunk;
        while (!r.sectionDone()) {
            if (!r.nextChunk(first, chunk))
                return r.error();
            EXPECT_EQ(first * 512, all.size());
            all.insert(all.end(), chunk.begin(), chunk.end());
        }
        if (sections)
            sections->push_back(std::move(all));
    }
    if (!r.error().empty())
        return r.error();
    if (!r.finish())
        return r.error();
    return {};
}

TEST(ImageStream, RoundTripDeliversEveryStoredBlockInOrder) {
    const Sample s = makeSample();
    std::vector<std::vector<std::uint8_t>> sections;
    ASSERT_EQ(readAll(s.bytes, &sections), "");
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0], s.boot);
    EXPECT_EQ(sections[1], s.part);
    // The leading part is what the console reads.
    EXPECT_EQ(s.bytes.substr(0, 11), "stream test");
}

TEST(ImageStream, OutputDoesNotDependOnTheNumberOfWorkers) {
    EXPECT_EQ(makeSample(1).bytes.substr(0, 2000), makeSample(4).bytes.substr(0, 2000));
    const std::string a = makeSample(1).bytes, b = makeSample(5).bytes;
    // Everything but the creation time-free digest is the same; so is the digest.
    EXPECT_EQ(a, b);
}

TEST(ImageStream, EveryFlippedByteAfterTheHeaderIsDetected) {
    const Sample s = makeSample();
    // From the data part on, a damaged byte anywhere fails the read.
    const std::size_t dataStart = 643 + 3 * 138;
    std::mt19937 rng(3);
    for (int k = 0; k < 300; ++k) {
        std::string bad = s.bytes;
        const std::size_t at = dataStart + rng() % (bad.size() - dataStart);
        bad[at] = char(bad[at] ^ (1 << (rng() % 8)));
        EXPECT_NE(readAll(bad), "") << "flip at " << at;
    }
}

TEST(ImageStream, ACutShortStreamFailsAtEveryLength) {
    const Sample s = makeSample();
    for (std::size_t n = 0; n < s.bytes.size(); n += 1 + n / 16) {
        const std::string err = readAll(s.bytes.substr(0, n));
        EXPECT_NE(err, "") << n;
    }
    EXPECT_NE(readAll(s.bytes + "x"), "");
}

TEST(ImageStream, AFlippedPayloadByteNamesTheChecksum) {
    Sample s = makeSample();
    // The first chunk of the raw partition lies after its map; its payload is
    // mostly text, so a flip inside it decodes to different bytes.
    const std::size_t at = s.bytes.size() - 32 - 12 - 100;
    s.bytes[at] = char(s.bytes[at] ^ 0x40);
    const std::string err = readAll(s.bytes);
    EXPECT_NE(err.find("damaged image"), std::string::npos) << err;
}

TEST(ImageStream, WriterRefusesDataThatDoesNotMatchTheMap) {
    StringSink sink;
    ImageStreamWriter w(sink, 1);
    ASSERT_TRUE(w.beginData(1));
    ASSERT_TRUE(w.beginSection({1, 0, 100, {{0, 2}}}));
    std::vector<std::uint8_t> three(3 * 512);
    EXPECT_FALSE(w.addData(three.data(), three.size()));
}

TEST(ImageStream, ExtentsMustBeOrderedApartAndInside) {
    struct Case {
        std::vector<Extent> e;
        std::uint32_t size;
        bool ok;
    } cases[] = {
        {{}, 10, true},
        {{{0, 10}}, 10, true},
        {{{0, 11}}, 10, false},
        {{{0, 0}}, 10, false},
        {{{5, 2}, {3, 1}}, 10, false},
        {{{0, 2}, {1, 2}}, 10, false},
        {{{0, 2}, {2, 2}}, 10, true},
        {{{0xFFFFFFFF, 2}}, 10, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(extentsValid(c.e, c.size), c.ok);
}

} // namespace
} // namespace obrix::disk
