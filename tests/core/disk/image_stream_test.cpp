/*
 * Builds small disk images in memory with ImageStreamWriter, reads them back with
 * ImageStreamReader and compares the blocks, then repeats the read on damaged, truncated or
 * hand-built streams that must be refused. The writer is driven in the order leading part, data
 * header, then begin, data and end per section, then finish; the reader mirrors it with the
 * leading part, sections, the chunks of the current section, then finish. Sample contents come
 * from fixed seeds, so two samples made with the same settings can be compared byte for byte.
 * Other tests feed the zstd chunk codec and the extent check directly with edge cases.
 */
#include "disk/ImageStream.h"
#include "disk/ZstdChunk.h"

#include "base/ByteStream.h"
#include "image/ImageWriter.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <fcntl.h>
#include <fstream>
#include <random>
#include <thread>
#include <unistd.h>

namespace obrix::disk {
namespace {

// A small image: a disk with a boot record area and one raw partition, its
// data part holding two sections.
struct Sample {
    // The finished stream as the writer produced it; boot and part below are the stored blocks
    // that went in, without the gaps between extents.
    std::string bytes;
    std::vector<std::uint8_t> boot, part;
    // Extents are pairs of first block and block count, relative to the start of their own
    // segment.
    std::vector<Extent> bootExtents{{0, 1}};
    // 3 + 300 + 100 = 403 stored blocks, which is why the sample's part buffer is 403 * 512 bytes.
    // Changing this map means changing that size too, or the writer's data no longer matches the
    // map.
    std::vector<Extent> partExtents{{0, 3}, {10, 300}, {400, 100}};
};

// Serializes the layout, then streams both sections through the writer into memory. The
// expectations are non-fatal, so a failing writer call is reported in the calling test and the
// function still returns a sample.
Sample makeSample(unsigned threads = 2, const StreamEncoding& encoding = {}) {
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
    // The fixed seed makes the random half of the data repeatable, which the comparison between
    // worker counts depends on.
    std::mt19937 rng(7);
    s.boot.assign(512, 0);
    for (int i = 0; i < 64; ++i)
        s.boot[std::size_t(i)] = std::uint8_t(i);
    // The fill below switches every 4096 bytes between repeated text and random bytes, so the
    // codecs meet both data that shrinks and data that does not. Byte 0 is text, byte 4096 is
    // random, byte 8192 is text again.
    s.part.resize(403 * 512);
    for (std::size_t i = 0; i < s.part.size(); ++i)
        s.part[i] = (i / 4096) % 2 ? std::uint8_t(rng()) : std::uint8_t("compressible "[i % 13]);
    StringSink sink;
    ImageStreamWriter w(sink, threads, encoding);
    EXPECT_TRUE(w.writeLeadingPart(*serializeImage(layout)));
    // The number of sections is announced up front, so it must equal the number of beginSection
    // calls that follow.
    EXPECT_TRUE(w.beginData(2));
    // Segments are numbered with the root as 0, so 1 is the boot area and 2 the partition. The
    // sizes given, 2048 and 900, repeat those in the layout.
    EXPECT_TRUE(w.beginSection({1, stream::kFillZero, 2048, s.bootExtents}));
    EXPECT_TRUE(w.addData(s.boot.data(), s.boot.size()));
    EXPECT_TRUE(w.endSection());
    EXPECT_TRUE(w.beginSection({2, stream::kFillZero, 900, s.partExtents}));
    // Pieces of odd sizes: the writer cuts its own chunks.
    for (std::size_t at = 0; at < s.part.size(); at += 7000)
        EXPECT_TRUE(w.addData(s.part.data() + at, std::min<std::size_t>(7000, s.part.size() - at)));
    EXPECT_TRUE(w.endSection());
    EXPECT_TRUE(w.finish()) << w.error();
    // Moved out only after finish, when the stream is complete.
    s.bytes = std::move(sink.bytes);
    return s;
}

// Assembles four bytes, lowest first. The casts to an unsigned byte keep a char above 0x7F from
// being sign-extended into the higher bytes, and the top byte is widened before the shift so that
// it cannot reach a sign bit.
std::uint32_t le32At(const std::string& s, std::size_t at) {
    return std::uint8_t(s[at]) | std::uint8_t(s[at + 1]) << 8 | std::uint8_t(s[at + 2]) << 16 |
           std::uint32_t(std::uint8_t(s[at + 3])) << 24;
}

// Where the data header of the sample starts: after the leading part.
constexpr std::size_t kSampleDataStart = 643 + 3 * 138;

// Reads a whole stream; the error text, empty on success.
std::string readAll(const std::string& bytes,
                    std::vector<std::vector<std::uint8_t>>* sections = nullptr) {
    // The source is declared before the reader that reads from it, so it is destroyed after the
    // reader.
    MemorySource src(bytes.data(), bytes.size());
    ImageStreamReader r(src, 3);
    ImageInfo info;
    DescriptionBlock desc{};
    if (!r.readLeadingPart(info, desc))
        return r.error();
    SectionHeader h;
    // nextSection returns false both at the end of the sections and on an error, which is why the
    // error text is looked at after the loop.
    while (r.nextSection(h)) {
        std::vector<std::uint8_t> all;
        std::uint64_t first = 0;
        std::vector<std::uint8_t> chunk;
        // A section is drained completely before the next one is asked for. One without stored
        // blocks would skip this loop and deliver an empty vector.
        while (!r.sectionDone()) {
            if (!r.nextChunk(first, chunk))
                return r.error();
            // A chunk's first block is its index among the stored blocks of the section, not its
            // place on the disk: in the partition, stored block 3 is disk block 10 of the segment.
            // Damaged streams pass through here too, so a misplaced chunk has to be refused by the
            // reader before it is handed out.
            EXPECT_EQ(first * 512, all.size());
            all.insert(all.end(), chunk.begin(), chunk.end());
        }
        if (sections)
            sections->push_back(std::move(all));
    }
    if (!r.error().empty())
        return r.error();
    // Needed even after the last section has been read: what follows the sections still has to be
    // checked before the stream counts as whole.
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
    // Workers may finish chunks in any order, but the stream must come out in the order of the
    // data. Comparing a prefix first gives a shorter failure message than the whole image would.
    EXPECT_EQ(makeSample(1).bytes.substr(0, 2000), makeSample(4).bytes.substr(0, 2000));
    const std::string a = makeSample(1).bytes, b = makeSample(5).bytes;
    // Everything but the creation time-free digest is the same; so is the digest.
    EXPECT_EQ(a, b);
}

TEST(ImageStream, EveryFlippedByteAfterTheHeaderIsDetected) {
    const Sample s = makeSample();
    // From the data part on, a damaged byte anywhere fails the read.
    const std::size_t dataStart = kSampleDataStart;
    // A fixed seed draws the same 300 positions on every run over the same image, so a failure can
    // be repeated.
    std::mt19937 rng(3);
    for (int k = 0; k < 300; ++k) {
        std::string bad = s.bytes;
        const std::size_t at = dataStart + rng() % (bad.size() - dataStart);
        // XOR with a single set bit changes the byte in every case, so no round of the loop tests
        // an undamaged stream by accident.
        bad[at] = char(bad[at] ^ (1 << (rng() % 8)));
        EXPECT_NE(readAll(bad), "") << "flip at " << at;
    }
}

TEST(ImageStream, ACutShortStreamFailsAtEveryLength) {
    const Sample s = makeSample();
    // The step grows with the length: 1 byte while n is below 16, 2 at 16, 11 at 160. The headers
    // are thus cut densely and the long data part more coarsely. n stays below the full size, so
    // the intact stream is never among the cuts.
    for (std::size_t n = 0; n < s.bytes.size(); n += 1 + n / 16) {
        const std::string err = readAll(s.bytes.substr(0, n));
        EXPECT_NE(err, "") << n;
    }
    // Too long is an error as well: one byte behind a complete stream must fail the read.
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

TEST(ImageStream, EveryCodecLevelAndChunkSizeRoundTrips) {
    // The last number of an encoding is its chunk size in blocks, and 0 selects the codec's
    // default: the first case expects kChunkBlocks in the header, the LZS one kLzsChunkBlocks.
    // With 2048 no chunk is ever full, as the sample stores at most 403 blocks in a section.
    struct Case {
        StreamEncoding encoding;
        std::uint32_t version, chunkBlocks;
    } cases[] = {
        {{stream::kEncodingZstd, 1, 0}, 2, stream::kChunkBlocks},
        {{stream::kEncodingZstd, 19, 1}, 2, 1},
        {{stream::kEncodingZstd, 3, 7}, 2, 7},
        {{stream::kEncodingZstd, 1, 2048}, 2, 2048},
        // LZS is written as version 1 with 64 KiB chunks, as older readers expect.
        {{stream::kEncodingLzs, 1, 0}, 1, stream::kLzsChunkBlocks},
        {{stream::kEncodingLzs, 1, 5}, 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "codec " << int(c.encoding.codec) << " level "
                                        << c.encoding.level << " chunk " << c.chunkBlocks);
        const Sample s = makeSample(3, c.encoding);
        // The data header starts with three 32-bit words: the magic, the data version and the
        // chunk size in blocks. The number of sections follows in the fourth.
        EXPECT_EQ(le32At(s.bytes, kSampleDataStart), stream::kDataMagic);
        EXPECT_EQ(le32At(s.bytes, kSampleDataStart + 4), c.version);
        EXPECT_EQ(le32At(s.bytes, kSampleDataStart + 8), c.chunkBlocks);
        std::vector<std::vector<std::uint8_t>> sections;
        ASSERT_EQ(readAll(s.bytes, &sections), "");
        ASSERT_EQ(sections.size(), 2u);
        EXPECT_EQ(sections[0], s.boot);
        EXPECT_EQ(sections[1], s.part);
    }
    // The compressible half of the sample makes zstd's image the smaller.
    EXPECT_LT(makeSample(2).bytes.size(), makeSample(2, {stream::kEncodingLzs, 1, 0}).bytes.size());
}

TEST(ImageStream, ZstdChunksNeedDataVersionTwo) {
    // A version 1 image whose first chunk (behind the data header and the
    // boot area's section of one extent) claims zstd.
    std::string bytes = makeSample(2, {stream::kEncodingLzs, 1, 0}).bytes;
    // Data header 16, fixed part of a version 1 section header 16, one extent of two 32-bit
    // numbers 8, checksum 4: 1057 + 44 = 1101.
    const std::size_t chunk = kSampleDataStart + 16 + 16 + 8 + 4;
    // Guards the offset above. If the layout moved, the edit below would hit some other field and
    // the test would fail for the wrong reason.
    ASSERT_EQ(le32At(bytes, chunk), stream::kChunkMagic);
    bytes[chunk + 4] = char(stream::kEncodingZstd);
    EXPECT_NE(readAll(bytes).find("unknown chunk encoding"), std::string::npos);
}

TEST(ImageStream, AZstdChunkIsOneFrameOfExactlyItsDeclaredSize) {
    std::vector<std::uint8_t> raw(4096);
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = std::uint8_t("chunk of an image "[i % 18]);
    std::vector<std::uint8_t> frame(zstdchunk::compressBound(raw.size()));
    // The buffer is first made as large as the worst case and then cut to the length compress
    // returns; a length of 0 would leave it empty, which the next check catches.
    frame.resize(zstdchunk::compress(raw.data(), raw.size(), 1, frame.data(), frame.size()));
    ASSERT_FALSE(frame.empty());
    // A frame that does not declare its size, as zstd can write one.
    std::vector<std::uint8_t> undeclared(ZSTD_compressBound(raw.size()));
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    // Without this the size would be written, because a first call that already ends the frame
    // tells zstd the whole input length.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
    ZSTD_outBuffer out{undeclared.data(), undeclared.size(), 0};
    ZSTD_inBuffer in{raw.data(), raw.size(), 0};
    // The output has room for the worst case, so one call with ZSTD_e_end can take all the input
    // and close the frame; out.pos is then the frame's length.
    ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_end);
    ZSTD_freeCCtx(cctx);
    undeclared.resize(out.pos);

    // Edits a fresh copy of the good frame, so the cases do not affect one another.
    auto with = [&](auto edit) {
        std::vector<std::uint8_t> f = frame;
        edit(f);
        return f;
    };
    // The size is what the caller claims the chunk decodes to. Two frames need their own case
    // because zstd's simple decompression call accepts frames laid end to end, while a chunk may
    // hold just one.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::size_t size;
        bool ok;
    } cases[] = {
        {"the frame", frame, raw.size(), true},
        {"a size other than declared", frame, raw.size() - 512, false},
        {"a larger size than declared", frame, raw.size() + 512, false},
        {"two frames", with([&](auto& f) { f.insert(f.end(), frame.begin(), frame.end()); }),
         raw.size() * 2, false},
        {"a byte behind the frame", with([](auto& f) { f.push_back(0); }), raw.size(), false},
        {"cut short", with([](auto& f) { f.pop_back(); }), raw.size(), false},
        {"nothing", {}, raw.size(), false},
        {"no declared size", undeclared, raw.size(), false},
    };
    // Larger than the largest size claimed, 8192 bytes for two frames, so a decoder that wrongly
    // accepts a case still writes inside the buffer.
    std::vector<std::uint8_t> decoded(raw.size() * 2 + 512);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(zstdchunk::decode(c.bytes.data(), c.bytes.size(), decoded.data(), c.size), c.ok);
    }
    // Decoded once more because the refused cases above used the same buffer and may have left
    // other bytes in it.
    ASSERT_TRUE(zstdchunk::decode(frame.data(), frame.size(), decoded.data(), raw.size()));
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), decoded.begin()));
}

TEST(ImageStream, ReadingCancelledOrLeftHalfwayEndsAtOnce) {
    // One block a chunk: the partition's section has 403 chunks.
    const Sample s = makeSample(2, {stream::kEncodingZstd, 1, 1});
    for (bool cancelLater : {false, true}) {
        SCOPED_TRACE(cancelLater ? "cancelled" : "left");
        // The flag and the source are declared before the reader, which works with both until it
        // is destroyed.
        std::atomic<bool> cancel = false;
        MemorySource src(s.bytes.data(), s.bytes.size());
        // Held by pointer so that the test can destroy the reader at a chosen moment, with most of
        // the section unread.
        auto r = std::make_unique<ImageStreamReader>(src, 2, &cancel);
        ImageInfo info;
        DescriptionBlock desc{};
        ASSERT_TRUE(r->readLeadingPart(info, desc));
        SectionHeader h;
        ASSERT_TRUE(r->nextSection(h));
        std::uint64_t first = 0;
        std::vector<std::uint8_t> chunk;
        ASSERT_TRUE(r->nextChunk(first, chunk));
        // The boot area stores one block, hence one chunk here, so its section is finished and the
        // next one may be opened.
        ASSERT_TRUE(r->nextSection(h));
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(r->nextChunk(first, chunk));
        // The third chunk starts at stored block 2, bytes 1024 to 1535 of the partition's data.
        EXPECT_EQ(first, 2u);
        EXPECT_EQ(chunk, std::vector<std::uint8_t>(s.part.begin() + 1024, s.part.begin() + 1536));
        if (cancelLater) {
            cancel = true;
            // Cancelling takes effect on the very next call, even though further chunks of the
            // section remain.
            EXPECT_FALSE(r->nextChunk(first, chunk));
            EXPECT_EQ(r->error(), "interrupted");
        }
        r.reset(); // with chunks still queued and being decoded
    }
}

TEST(ImageStream, AStreamFromAPipeIsReadWholeThroughALargerBuffer) {
    const Sample s = makeSample(2, {stream::kEncodingZstd, 1, 16});
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    FdSource source(fds[0]);
    // Stays 0 if the limit cannot be read, and the check of the pipe size is then skipped. It is
    // also skipped where the system allows less than 1 MiB, since an unprivileged process cannot
    // grow a pipe beyond that limit.
    long maxSize = 0;
    std::ifstream("/proc/sys/fs/pipe-max-size") >> maxSize;
    if (maxSize >= (1 << 20)) {
        EXPECT_EQ(::fcntl(fds[0], F_GETPIPE_SZ), 1 << 20);
    }
    // Writing needs its own thread: a pipe blocks its writer when full, so writing the stream
    // first and reading it afterwards could hang. Pieces of 3000 bytes make the reads cross header
    // and chunk borders, and closing the write end gives the reader its end of file.
    std::thread feed([&] {
        for (std::size_t at = 0; at < s.bytes.size();) {
            const ssize_t n = ::write(fds[1], s.bytes.data() + at,
                                      std::min<std::size_t>(3000, s.bytes.size() - at));
            if (n <= 0)
                break;
            at += std::size_t(n);
        }
        ::close(fds[1]);
    });
    ImageStreamReader r(source, 2);
    ImageInfo info;
    DescriptionBlock desc{};
    std::vector<std::uint8_t> all, chunk;
    SectionHeader h;
    bool ok = r.readLeadingPart(info, desc);
    while (ok && r.nextSection(h)) {
        // Emptied for each section, so after the loop it holds the last one, the partition.
        all.clear();
        std::uint64_t first = 0;
        while (ok && !r.sectionDone()) {
            ok = r.nextChunk(first, chunk);
            all.insert(all.end(), chunk.begin(), chunk.end());
        }
    }
    // Finish is tried only if everything before it succeeded, and before the join, while the read
    // end is still open.
    ok = ok && r.error().empty() && r.finish();
    feed.join();
    ::close(fds[0]);
    EXPECT_TRUE(ok) << r.error();
    EXPECT_EQ(all, s.part);
}

// A disk of 20 TiB holding one raw partition of 16 TiB (2^35 blocks, the
// most a segment with data holds) at block 2048, whose stored blocks lie at
// its start, beyond 2 TiB and at its last block: a version 2 section counts
// them in 64 bits. Each stored block holds its own number.
struct WideSample {
    // Counted in blocks: 2^35 * 512 bytes is 16 TiB.
    static constexpr std::uint64_t kPart = std::uint64_t(1) << 35;
    std::string leading;
    // 309 stored blocks in all. The second extent starts above 2^32 and the last ends exactly at
    // the segment's end, so a number cut to 32 bits anywhere would show.
    std::vector<Extent> extents{
        {0, 3}, {(std::uint64_t(1) << 32) + 7, 5}, {std::uint64_t(1) << 33, 300}, {kPart - 1, 1}};
};

WideSample makeWideSample() {
    WideSample w;
    ImageSpec layout;
    layout.compressionType = 2;
    layout.root.contentType = 13;
    // The root covers the 2048 blocks before the partition, the partition itself and 4096 blocks
    // behind it.
    setSegmentBlocks(layout.root, 0, WideSample::kPart + 2048 + 4096);
    SegmentSpec part;
    part.contentType = 0;
    setSegmentBlocks(part, 2048, WideSample::kPart);
    layout.root.children = {part};
    w.leading = *serializeImage(layout);
    return w;
}

// Stores the number in the first 8 bytes, lowest byte first, and leaves the rest zero. Block 2^32
// + 7 begins 07 00 00 00 01 00 00 00, so it cannot be taken for block 7.
std::vector<std::uint8_t> numberedBlock(std::uint64_t n) {
    std::vector<std::uint8_t> b(512);
    for (std::size_t i = 0; i < 8; ++i)
        b[i] = std::uint8_t(n >> (8 * i));
    return b;
}

TEST(ImageStream, AVersionTwoSectionCountsItsBlocksAndExtentsIn64Bits) {
    const WideSample w = makeWideSample();
    StringSink sink;
    ImageStreamWriter writer(sink, 2, {stream::kEncodingZstd, 1, 64});
    ASSERT_TRUE(writer.writeLeadingPart(w.leading));
    ASSERT_TRUE(writer.beginData(1));
    ASSERT_TRUE(writer.beginSection({1, stream::kFillZero, WideSample::kPart, w.extents}))
        << writer.error();
    std::uint64_t stored = 0;
    // Blocks are added one at a time in map order, with the gaps left out. Each temporary block
    // lives only until its addData call returns.
    for (const Extent& e : w.extents)
        for (std::uint64_t b = 0; b < e.count; ++b, ++stored)
            ASSERT_TRUE(writer.addData(numberedBlock(e.start + b).data(), 512));
    ASSERT_TRUE(writer.endSection());
    ASSERT_TRUE(writer.finish()) << writer.error();
    const std::string& bytes = sink.bytes;

    // The section header: the segment's size and the extent count, then
    // each extent's first block and count, all in 64 bits.
    const std::size_t at = w.leading.size() + 16;
    auto le64At = [&](std::size_t off) {
        return std::uint64_t(le32At(bytes, off)) | std::uint64_t(le32At(bytes, off + 4)) << 32;
    };
    EXPECT_EQ(le32At(bytes, at), stream::kSectionMagic);
    EXPECT_EQ(le64At(at + 8), WideSample::kPart);
    EXPECT_EQ(le64At(at + 16), w.extents.size());
    EXPECT_EQ(le64At(at + 24 + 16), w.extents[1].start);
    EXPECT_EQ(le64At(at + 24 + 16 + 8), w.extents[1].count);

    MemorySource src(bytes.data(), bytes.size());
    ImageStreamReader r(src, 2);
    ImageInfo info;
    DescriptionBlock desc{};
    ASSERT_TRUE(r.readLeadingPart(info, desc)) << r.error();
    SectionHeader h;
    ASSERT_TRUE(r.nextSection(h)) << r.error();
    EXPECT_EQ(h.sizeInBlocks, WideSample::kPart);
    EXPECT_EQ(h.extents, w.extents);
    // Every stored block comes back in map order, each with its own number.
    std::vector<std::uint64_t> numbers;
    // Translates the index among stored blocks into the block number in the segment: index 3 gives
    // 2^32 + 7, index 308 gives 2^35 - 1.
    for (const Extent& e : w.extents)
        for (std::uint64_t b = 0; b < e.count; ++b)
            numbers.push_back(e.start + b);
    std::uint64_t first = 0, seen = 0;
    std::vector<std::uint8_t> chunk;
    while (!r.sectionDone()) {
        ASSERT_TRUE(r.nextChunk(first, chunk)) << r.error();
        // Chunks must follow on without a gap or overlap, which also keeps seen a valid index for
        // the block it is compared with.
        ASSERT_EQ(first, seen);
        for (std::size_t k = 0; k < chunk.size() / 512; ++k, ++seen)
            ASSERT_EQ(std::vector<std::uint8_t>(chunk.begin() + std::ptrdiff_t(k * 512),
                                                chunk.begin() + std::ptrdiff_t(k * 512 + 512)),
                      numberedBlock(numbers[seen]));
    }
    EXPECT_EQ(seen, stored);
    // One section was announced, so asking for another ends the list, and finish then has to
    // succeed.
    EXPECT_FALSE(r.nextSection(h));
    EXPECT_TRUE(r.finish()) << r.error();
}

TEST(ImageStream, SectionsBeyondWhatTheirVersionCountsAreRefused) {
    const WideSample w = makeWideSample();
    // Each limit is tried at its last accepted value and one above it. In the wrapping case 4 +
    // (2^64 - 3) comes out as 1 in 64 bits, which would look like an end well inside the segment.
    struct Case {
        const char* what;
        StreamEncoding encoding;
        SectionHeader header;
        const char* error; // empty: accepted
    } cases[] = {
        {"version 1 at 2^32 - 1 blocks",
         {stream::kEncodingLzs, 1, 0},
         {1, 1, 0xFFFFFFFFu, {{0xFFFFFFFEu, 1}}},
         ""},
        {"version 1 beyond 2^32 - 1 blocks",
         {stream::kEncodingLzs, 1, 0},
         {1, 1, std::uint64_t(1) << 32, {{0, 1}}},
         "disk data version 1 stores at most 4294967295 blocks"},
        {"version 2 at 2^35 blocks", {}, {1, 1, WideSample::kPart, {{0, 1}}}, ""},
        {"version 2 beyond 2^35 blocks",
         {},
         {1, 1, WideSample::kPart + 1, {{0, 1}}},
         "disk data version 2 stores at most 34359738368 blocks"},
        {"an extent whose end wraps around",
         {},
         {1, 1, WideSample::kPart, {{4, ~std::uint64_t(0) - 2}}},
         "invalid map of stored blocks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StringSink sink;
        ImageStreamWriter writer(sink, 1, c.encoding);
        ASSERT_TRUE(writer.beginData(1));
        EXPECT_EQ(writer.beginSection(c.header), *c.error == 0);
        // An empty text is found in any string, so for accepted cases this line adds nothing and
        // the result of beginSection decides.
        EXPECT_NE(writer.error().find(c.error), std::string::npos) << writer.error();
    }

    // A reader takes a version 2 section of at most 2^35 blocks too: a
    // segment of 2^35 + 1 blocks, with a section claiming its size.
    ImageSpec layout;
    layout.compressionType = 2;
    layout.root.contentType = 13;
    setSegmentBlocks(layout.root, 0, WideSample::kPart * 2);
    SegmentSpec part;
    setSegmentBlocks(part, 2048, WideSample::kPart + 1);
    layout.root.children = {part};
    std::string bytes = *serializeImage(layout);
    ByteWriter data;
    for (std::uint32_t v : {stream::kDataMagic, stream::kDataVersion, 1u, 1u})
        data.u32(v);
    data.u32(stream::kSectionMagic);
    data.u16(1);
    data.u16(1);
    // 64-bit numbers are written as low word, then high word: 1 and 8 make 8 * 2^32 + 1 = 2^35 +
    // 1.
    for (std::uint32_t v : {1u, 8u, 1u, 0u, 0u, 0u, 1u, 0u}) // size 2^35 + 1, 1 extent {0, 1}
        data.u32(v);
    // The checksum covers the section header from its magic to the last extent, without the 16
    // bytes of data header. It has to be right here, or the read could fail on it instead of on
    // the size.
    const std::string head = data.buffer().substr(16);
    data.u32(
        std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(head.data()), uInt(head.size()))));
    bytes += data.buffer();
    EXPECT_NE(readAll(bytes).find("larger than this program stores"), std::string::npos)
        << readAll(bytes);
}

TEST(ImageStream, TheLeadingPartHasTheConsolesLimits) {
    // Hand-made trees: a chain of containers `depth` deep, or a root with
    // `count` - 1 children, then a data part of no sections. The restore
    // takes every tree the console shows, and refuses the same ones.
    ImageSpec layout;
    layout.compressionType = 2;
    layout.root.contentType = 13;
    const std::string plain = *serializeImage(layout);
    const std::string prefix = plain.substr(0, 643);
    // Turns the serialized root into a container record with the given number of children, stored
    // low byte first in the record's last two bytes: 4999 becomes 87 13.
    auto record = [&](std::uint16_t children) {
        std::string r = plain.substr(643, Segment::kRecordSize);
        r[2] = char(kContentContainer);
        r[136] = char(children & 0xFF);
        r[137] = char(children >> 8);
        return r;
    };
    // A parent's record is followed directly by its child's. The closing record without children
    // comes on top of depth, so chain(17) holds 18 segments and the levels are counted below the
    // root.
    auto chain = [&](int depth) {
        std::string b = prefix;
        for (int i = 0; i < depth; ++i)
            b += record(1);
        return b + record(0);
    };
    // The count includes the root. For 65,536 segments the root has 65,535 children, the most its
    // 16-bit field can express, so the refusal has to come from the limit and not from an
    // overflow.
    auto wide = [&](int count) {
        std::string b = prefix + record(std::uint16_t(count - 1));
        for (int i = 1; i < count; ++i)
            b += record(0);
        return b;
    };
    // A data header announcing zero sections: magic, version, chunk size 1, count 0.
    ByteWriter noSections;
    for (std::uint32_t v : {stream::kDataMagic, stream::kDataVersion, 1u, 0u})
        noSections.u32(v);
    struct Case {
        const char* what;
        std::string tree;
        const char* error; // empty: read
    } cases[] = {
        {"17 levels", chain(17), ""},
        {"256 levels", chain(ImageInfo::kMaxSegmentDepth), ""},
        {"257 levels", chain(ImageInfo::kMaxSegmentDepth + 1), "nested too deeply"},
        {"5,000 segments", wide(5000), ""},
        {"65,535 segments", wide(ImageInfo::kMaxSegments), ""},
        {"65,536 segments", wide(ImageInfo::kMaxSegments + 1), "too many segments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = c.tree + noSections.buffer();
        MemorySource src(bytes.data(), bytes.size());
        ImageStreamReader r(src, 1);
        ImageInfo info;
        DescriptionBlock desc{};
        EXPECT_EQ(r.readLeadingPart(info, desc), *c.error == 0) << r.error();
        EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
}

TEST(ImageStream, WriterRefusesDataThatDoesNotMatchTheMap) {
    StringSink sink;
    ImageStreamWriter w(sink, 1);
    ASSERT_TRUE(w.beginData(1));
    ASSERT_TRUE(w.beginSection({1, 0, 100, {{0, 2}}}));
    // The map has room for two blocks, 1024 bytes. The third must be refused, not cut off or
    // stored.
    std::vector<std::uint8_t> three(3 * 512);
    EXPECT_FALSE(w.addData(three.data(), three.size()));
}

TEST(ImageStream, ExtentsMustBeOrderedApartAndInside) {
    // An empty map is valid, an empty extent is not. Extents may touch, as {0, 2} and {2, 2} do,
    // but not overlap, and an end equal to the size is still inside. {0xFFFFFFFF, 2} would end at
    // 1 in 32-bit arithmetic, and the last case would do so in 64-bit, so the check must hold
    // without trusting a plain sum.
    struct Case {
        std::vector<Extent> e;
        std::uint64_t size;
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
        {{{std::uint64_t(1) << 32, 2}}, (std::uint64_t(1) << 32) + 2, true},
        {{{~std::uint64_t(0), 2}}, ~std::uint64_t(0), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(extentsValid(c.e, c.size), c.ok);
}

} // namespace
} // namespace obrix::disk
