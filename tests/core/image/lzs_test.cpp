/*
 * Checks the LZS encoder and decoder against worked byte sequences, by round trips, and with
 * damaged or oversized input. Both work on pointers and counts that they move forward, so the
 * helpers find the output size from the count that is left. Both also keep a history from block to
 * block: the decoder has to see the same blocks in the same order as the encoder, and a reset on
 * one side needs a reset on the other. The later tests give the decoder a buffer of exactly the
 * block's size, where the end marker is reached with no room left.
 */
#include "image/Lzs.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace obrix::lzs {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes compressBlock(Compressor& c, const Bytes& in) {
    Bytes out(compressBound(in.size()));
    const std::uint8_t* src = in.data();
    std::size_t srcCount = in.size();
    std::uint8_t* dst = out.data();
    std::size_t dstCount = out.size();
    // The flush adds the end marker and fills up the last byte, which makes the block complete by
    // itself. The call takes its arguments by reference: srcCount must come back as 0, and
    // dstCount as the unused room that is cut off below.
    const unsigned status = c.compress(src, srcCount, dst, dstCount, kFlagFlush);
    EXPECT_EQ(status & (kSourceConsumed | kFlushed), kSourceConsumed | kFlushed);
    EXPECT_EQ(srcCount, 0u);
    out.resize(out.size() - dstCount);
    return out;
}

// Decodes one block into a buffer of `capacity`; returns the status.
unsigned decompressBlock(Decompressor& d, const Bytes& in, Bytes& out,
                         std::size_t capacity = 32768) {
    // The fill value 0xEE is cut away again below, so a byte the decoder counted but did not write
    // shows up as a difference.
    out.assign(capacity, 0xEE);
    const std::uint8_t* src = in.data();
    std::size_t srcCount = in.size();
    std::uint8_t* dst = out.data();
    std::size_t dstCount = out.size();
    const unsigned status = d.decompress(src, srcCount, dst, dstCount);
    out.resize(capacity - dstCount);
    return status;
}

Bytes bytesOf(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

Bytes roundTrip(const Bytes& in) {
    Compressor c;
    Decompressor d;
    Bytes packed = compressBlock(c, in);
    Bytes out;
    // The buffer has just the size of the input, so it is full when the end marker comes. The
    // decoder must still read the marker and report it rather than a full output.
    EXPECT_EQ(decompressBlock(d, packed, out, std::max<std::size_t>(in.size(), 1)),
              kSourceConsumed | kEndMarker);
    return out;
}

struct Example {
    const char* name;
    Bytes input;
    Bytes packed;
};

std::vector<Example> workedExamples() {
    Bytes counting;
    for (int i = 0; i < 128; ++i)
        counting.push_back(std::uint8_t(i));
    counting.insert(counting.end(), {0, 1, 2});
    // ABABABA shows the format: A and B are literals of a 0 bit and 8 data bits. Then 11 and
    // 0000010 give a match at offset 2, and 1100 gives its length 5. The end marker is 11 with a
    // zero offset, 110000000. That makes 18 + 9 + 4 + 9 = 40 bits, the five bytes listed.
    return {
        {"empty", {}, {0xC0, 0x00}},
        {"ABABABA", bytesOf("ABABABA"), {0x20, 0x90, 0xB0, 0x59, 0x80}},
        {"forty a", Bytes(40, 'a'), {0x30, 0xE0, 0x7F, 0xFC, 0x70, 0x00}},
        {"counting", counting, {}},
    };
}

TEST(Lzs, WorkedExamplesEncodeAndDecodeExactly) {
    for (const Example& ex : workedExamples()) {
        SCOPED_TRACE(ex.name);
        Compressor c;
        const Bytes packed = compressBlock(c, ex.input);
        // An empty packed field means that just the round trip is checked, as for the counting
        // example.
        if (!ex.packed.empty()) {
            EXPECT_EQ(packed, ex.packed);
        }
        Decompressor d;
        Bytes out;
        EXPECT_EQ(decompressBlock(d, packed, out), kSourceConsumed | kEndMarker);
        EXPECT_EQ(out, ex.input);
    }
}

TEST(Lzs, CountingExampleUsesLongOffset) {
    Compressor c;
    const Bytes packed = compressBlock(c, workedExamples()[3].input);
    // 128 literals take 1152 bits. The repeat of 0, 1, 2 lies 128 back, one more than a 7-bit
    // offset can hold, so the match uses the long form: 2 bits of prefix, 11 of offset and 2 for
    // length 3. With the 9-bit end marker that is 1176 bits, or 147 bytes.
    ASSERT_EQ(packed.size(), 147u);
    EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 9),
              (Bytes{0x00, 0x00, 0x40, 0x40, 0x30, 0x20, 0x14, 0x0C, 0x07}));
    EXPECT_EQ(Bytes(packed.end() - 3, packed.end()), (Bytes{0x84, 0x03, 0x80}));
}

TEST(Lzs, HistoryCarriesAcrossBlocksUntilReset) {
    Compressor c;
    Decompressor d;
    const Bytes abc = bytesOf("abc");
    EXPECT_EQ(compressBlock(c, abc), (Bytes{0x30, 0x98, 0x8C, 0x78, 0x00}));
    const Bytes second = compressBlock(c, abc);
    // The whole block is one match at offset 3 into the block before: 11, 0000011 and the length
    // code 01, then the end marker, 20 bits in three bytes.
    EXPECT_EQ(second, (Bytes{0xC1, 0xB8, 0x00}));
    c.reset();
    EXPECT_EQ(compressBlock(c, abc), (Bytes{0x30, 0x98, 0x8C, 0x78, 0x00}));

    Bytes out;
    EXPECT_EQ(decompressBlock(d, {0x30, 0x98, 0x8C, 0x78, 0x00}, out), 5u);
    EXPECT_EQ(decompressBlock(d, second, out), kSourceConsumed | kEndMarker);
    EXPECT_EQ(out, abc);
    // Without the first block the match reaches before the start: damaged.
    d.reset();
    EXPECT_EQ(decompressBlock(d, second, out) & kEndMarker, 0u);
}

TEST(Lzs, RoundTripsEdgeInputs) {
    std::mt19937 rng(7);
    Bytes noise(32768);
    for (auto& b : noise)
        b = std::uint8_t(rng());
    Bytes longestRun(32768, 0);
    Bytes oneByte{0x5A};
    Bytes lengths; // matches of every length class, including 8 + 15k
    for (int len : {2, 3, 4, 5, 6, 7, 8, 22, 23, 24, 38, 120, 2047, 2048}) {
        // The len + 1 letters can be coded as one literal and a match of len at offset 1. Lengths
        // from 8 on use groups of four bits: 22 is 1111 1110, while 23 needs a third group, 1111
        // 1111 0000.
        lengths.push_back(std::uint8_t(len));
        for (int k = 0; k < len + 1; ++k)
            lengths.push_back('x');
    }
    Bytes farOffsets(6000);
    for (std::size_t k = 0; k < farOffsets.size(); ++k)
        farOffsets[k] = std::uint8_t((k % 2047) * 7 + (k / 2047));

    const struct {
        const char* what;
        const Bytes& in;
    } inputs[] = {{"one byte", oneByte},
                  {"noise", noise},
                  {"the longest run", longestRun},
                  {"every match length", lengths},
                  {"far offsets", farOffsets}};
    for (const auto& [what, in] : inputs)
        EXPECT_EQ(roundTrip(in), in) << what;

    Compressor c;
    EXPECT_LE(compressBlock(c, noise).size(), compressBound(noise.size()));
    c.reset();
    // In a long match every four bits stand for 15 bytes, which is 30 to 1 or about 1092 bytes
    // here. Dividing by 29 gives 1129 and leaves room for the first literal and the end marker.
    EXPECT_LT(compressBlock(c, longestRun).size(), 32768u / 29);
}

TEST(Lzs, ManyBlocksWithHistoryRoundTrip) {
    std::mt19937 rng(11);
    Compressor c;
    Decompressor d;
    std::string text;
    for (int block = 0; block < 40; ++block) {
        Bytes in(1 + rng() % 5000);
        for (auto& b : in)
            b = "the quick brown fox "[rng() % 20] ^ ((rng() % 50 == 0) ? 0x20 : 0);
        const Bytes packed = compressBlock(c, in);
        Bytes out;
        // Stops at the first bad block, since the two histories differ from then on and later
        // blocks would fail for that reason alone.
        ASSERT_EQ(decompressBlock(d, packed, out), kSourceConsumed | kEndMarker)
            << "block " << block;
        ASSERT_EQ(out, in) << "block " << block;
    }
}

// The decoder's fast paths: long runs of literals, repeats of a short period
// that reach back into earlier blocks, and blocks kept as they are, each
// decoded into an output buffer of exactly the block's size.
TEST(Lzs, BlocksOfEveryKindRoundTripWithHistory) {
    std::mt19937 rng(13);
    auto noise = [&](std::size_t n) {
        Bytes b(n);
        for (auto& x : b)
            x = std::uint8_t(rng());
        return b;
    };
    auto period = [&](std::size_t n, std::size_t p) {
        Bytes b(n);
        for (std::size_t k = 0; k < n; ++k)
            b[k] = std::uint8_t(k % p * 37 + 1);
        return b;
    };
    // A stored block is one kept uncompressed. It still goes through the compressor, whose output
    // is dropped, and the decoder takes the plain bytes with passStored. Both sides then have the
    // same history, and later blocks may copy from it.
    struct Block {
        Bytes data;
        bool stored;
    };
    std::vector<Block> blocks;
    blocks.push_back({Bytes(32768, 0), false});
    blocks.push_back({Bytes(32768, 0), false}); // one match, all of it from the history
    for (std::size_t p : {2u, 3u, 5u, 7u, 8u, 9u}) {
        blocks.push_back({period(3000 + p, p), false});
        blocks.push_back({period(5000, p), false});
    }
    blocks.push_back({noise(32768), true});
    blocks.push_back({noise(17), false});
    blocks.push_back({noise(32768), false});
    for (std::size_t n : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 71u, 72u, 73u})
        blocks.push_back({noise(n), false});
    blocks.push_back({period(4096, 3), true});
    blocks.push_back({period(4096, 3), false}); // copies from the stored block

    Compressor c;
    Decompressor d;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Bytes packed = compressBlock(c, blocks[i].data);
        if (blocks[i].stored) {
            d.passStored(blocks[i].data.data(), blocks[i].data.size());
            continue;
        }
        Bytes out;
        ASSERT_EQ(decompressBlock(d, packed, out, blocks[i].data.size()),
                  kSourceConsumed | kEndMarker)
            << "block " << i;
        ASSERT_EQ(out, blocks[i].data) << "block " << i;
    }
}

// Every shape of 64 KiB chunk that a disk holds round-trips through one
// flushed block decoded into exactly the chunk's size, as the image reader
// decodes it. A long match near the end of the input (a zero tail) puts its
// length code's groups of ones at the last bits the decoder has at hand.
TEST(Lzs, ChunkShapesRoundTripIntoTheirExactSize) {
    constexpr std::size_t kChunk = 65536;
    std::mt19937 rng(17);
    auto noise = [&](std::size_t n) {
        Bytes b(n);
        for (auto& x : b)
            x = std::uint8_t(rng());
        return b;
    };
    auto text = [&](std::size_t n) {
        static constexpr std::string_view kWords[] = {"the ",      "image ", "restores ", "every ",
                                                      "computer ", "of ",    "a ",        "lab\n"};
        Bytes b;
        while (b.size() < n) {
            const auto w = kWords[rng() % std::size(kWords)];
            b.insert(b.end(), w.begin(), w.end());
        }
        b.resize(n);
        return b;
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes& p : parts)
            b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    struct Shape {
        std::string name;
        Bytes data;
    };
    std::vector<Shape> shapes;
    // Text, then incompressible bytes, then a zero tail of every length near
    // the chunk's end.
    for (std::size_t tail = 0; tail <= 320; ++tail)
        shapes.push_back({"text, noise, zero tail " + std::to_string(tail),
                          join({text(32768), noise(kChunk - 32768 - tail), Bytes(tail, 0)})});
    for (std::size_t tail = 0; tail <= 64; ++tail)
        shapes.push_back({"noise, 0xFF tail " + std::to_string(tail),
                          join({noise(kChunk - tail), Bytes(tail, 0xFF)})});
    // Periods up to 17 fit the 7-bit offset, while 255 and 2047 need the 11-bit one. 2048 is one
    // more than that can reach, so the repeat cannot be coded at its own distance.
    for (std::size_t period : {1u, 2u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 255u, 2047u, 2048u}) {
        Bytes b(kChunk);
        const Bytes unit = noise(period);
        for (std::size_t k = 0; k < kChunk; ++k)
            b[k] = unit[k % period];
        shapes.push_back({"period " + std::to_string(period), b});
    }
    shapes.push_back({"zeros", Bytes(kChunk, 0)});
    shapes.push_back({"text", text(kChunk)});
    shapes.push_back({"noise", noise(kChunk)});
    {
        // Runs of one byte of every length, between literals.
        Bytes b;
        // The run length goes from 1 to 300 and starts again, with one to three random bytes
        // before each run.
        for (std::size_t len = 1; b.size() < kChunk; len = len % 300 + 1) {
            const Bytes lit = noise(1 + rng() % 3);
            b.insert(b.end(), lit.begin(), lit.end());
            b.insert(b.end(), len, std::uint8_t(rng()));
        }
        b.resize(kChunk);
        shapes.push_back({"runs", b});
    }
    {
        // Text and noise taking turns in pieces of every size.
        Bytes b;
        // The size starts 1, 4, 13, 40 and changes between odd and even, which makes text and
        // noise alternate. The + 1 keeps it above zero, so the loop moves on.
        for (std::size_t n = 1; b.size() < kChunk; n = n * 3 % 4099 + 1) {
            const Bytes part = (n % 2) ? text(n) : noise(n);
            b.insert(b.end(), part.begin(), part.end());
        }
        b.resize(kChunk);
        shapes.push_back({"alternating", b});
    }
    for (int k = 0; k < 200; ++k) {
        // Mixed chunks as a file system holds them: pieces of each kind.
        Bytes b;
        while (b.size() < kChunk) {
            const std::size_t n = 1 + rng() % 6000;
            switch (rng() % 4) {
            case 0: {
                const Bytes p = text(n);
                b.insert(b.end(), p.begin(), p.end());
                break;
            }
            case 1: {
                const Bytes p = noise(n);
                b.insert(b.end(), p.begin(), p.end());
                break;
            }
            case 2:
                b.insert(b.end(), n, 0);
                break;
            default:
                b.insert(b.end(), n, std::uint8_t(rng()));
                break;
            }
        }
        // About half the chunks lose up to 599 bytes, so blocks that are not a full 64 KiB are
        // decoded as well.
        b.resize(kChunk - rng() % 2 * (rng() % 600));
        shapes.push_back({"mixed " + std::to_string(k), b});
    }

    Compressor c;
    std::size_t failures = 0;
    for (const Shape& shape : shapes) {
        // With a fresh history on both sides, each shape stands alone and a failure does not
        // spread to the next one.
        c.reset();
        const Bytes packed = compressBlock(c, shape.data);
        Decompressor d;
        Bytes out;
        const unsigned status = decompressBlock(d, packed, out, shape.data.size());
        const bool ok = (status & kEndMarker) && !(status & kDamaged) && out == shape.data;
        EXPECT_TRUE(ok) << shape.name << ": status " << status << ", " << out.size() << " of "
                        << shape.data.size() << " bytes";
        failures += !ok;
    }
    EXPECT_EQ(failures, 0u) << "of " << shapes.size() << " chunk shapes";
}

TEST(Lzs, CompressWithoutFlushKeepsBitsPending) {
    Compressor c;
    const Bytes in = bytesOf("ABABABA");
    Bytes out(64);
    const std::uint8_t* src = in.data();
    std::size_t srcCount = 4;
    std::uint8_t* dst = out.data();
    std::size_t dstCount = out.size();
    EXPECT_EQ(c.compress(src, srcCount, dst, dstCount, 0), kSourceConsumed);
    // The first call has moved src and dst forward, so only the count is set for the remaining
    // three letters. Bits of an unfinished byte stay in the compressor between the calls, so the
    // two outputs together form one block.
    srcCount = 3;
    EXPECT_EQ(c.compress(src, srcCount, dst, dstCount, kFlagFlush), kSourceConsumed | kFlushed);
    out.resize(out.size() - dstCount);
    Decompressor d;
    Bytes back;
    EXPECT_EQ(decompressBlock(d, out, back), kSourceConsumed | kEndMarker);
    EXPECT_EQ(back, in);
}

TEST(Lzs, CompressReportsFullOutput) {
    Compressor c;
    const Bytes in(100, 'q');
    Bytes out(2);
    const std::uint8_t* src = in.data();
    std::size_t srcCount = in.size();
    std::uint8_t* dst = out.data();
    std::size_t dstCount = out.size();
    const unsigned status = c.compress(src, srcCount, dst, dstCount, kFlagFlush);
    // The block would need a 9-bit literal, a 9-bit match start, eight groups of four bits for
    // length 99 and the 9-bit end marker: 59 bits, or eight bytes. Two bytes cannot hold it, so
    // neither flag may be set.
    EXPECT_EQ(status & (kSourceConsumed | kFlushed), 0u);
    EXPECT_LE(out.size() - dstCount, 2u);
}

TEST(Lzs, DecoderRejectsBadInputWithoutOverrunning) {
    struct Case {
        const char* name;
        Bytes packed;
        std::size_t capacity;
        unsigned expected;
    };
    // In the row with the offset before the start, the literal A is followed by a match at offset
    // 5 while the history has one byte. In the row with too small an output, a match of 39 bytes
    // meets nine free ones after the first literal.
    const Case cases[] = {
        {"no end marker", {0x20, 0x90}, 16, kSourceConsumed},
        {"empty input", {}, 16, kSourceConsumed},
        {"long offset zero", {0x80, 0x00, 0x00}, 16, kDamaged},
        {"offset before start", {0x20, 0xE1, 0x4C, 0x00}, 16, kDamaged},
        {"bytes after the marker", {0xC0, 0x00, 0x00}, 16, kEndMarker},
        // Forty a into ten bytes: the match does not fit.
        {"output too small", {0x30, 0xE0, 0x7F, 0xFC, 0x70, 0x00}, 10, kOutputFull},
        {"literal into no room", {0x20, 0x90, 0xB0, 0x59, 0x80}, 0, kOutputFull},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Decompressor d;
        // The 16 bytes after the stated capacity are a guard area: they exist in memory but the
        // decoder is not told about them.
        Bytes out(tc.capacity + 16, 0xEE);
        const std::uint8_t* src = tc.packed.data();
        std::size_t srcCount = tc.packed.size();
        std::uint8_t* dst = out.data();
        std::size_t dstCount = tc.capacity;
        const unsigned status = d.decompress(src, srcCount, dst, dstCount);
        // Whether the input was used up is left out of the comparison, so a decoder may stop early
        // or read to the end.
        EXPECT_EQ(status & ~kSourceConsumed, tc.expected & ~kSourceConsumed);
        EXPECT_EQ(status & kEndMarker, tc.expected & kEndMarker);
        for (std::size_t k = tc.capacity; k < out.size(); ++k)
            ASSERT_EQ(out[k], 0xEE) << "wrote past the buffer at " << k;
    }
}

TEST(Lzs, HugeLengthCodeIsBounded) {
    // Literal, then a match offset 1 whose length code runs on for 10,000
    // groups of 1111: far more than the output can take.
    Bytes packed{0x00, 0x00}; // literal 0x00, then seven bits of the next token
    std::vector<bool> bits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
    for (int g = 0; g < 10000; ++g)
        bits.insert(bits.end(), {1, 1, 1, 1});
    bits.insert(bits.end(), {0, 0, 0, 0});
    // Replaces the two starting bytes with the bit list, packed from the highest bit of each byte
    // down. The match comes to 8 + 10000 * 15 = 150008 bytes, against an output of 32768.
    packed.assign((bits.size() + 7) / 8, 0);
    for (std::size_t k = 0; k < bits.size(); ++k)
        if (bits[k])
            packed[k / 8] |= std::uint8_t(0x80 >> (k % 8));
    Decompressor d;
    Bytes out;
    EXPECT_EQ(decompressBlock(d, packed, out, 32768) & kOutputFull, kOutputFull);
    EXPECT_LE(out.size(), 32768u);
}

} // namespace
} // namespace obrix::lzs
