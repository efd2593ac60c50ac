// LZS against zlib on 16 MiB of each kind of data in 32 KiB blocks, the way image
// files are written: one compressor state for the whole stream, one flushed
// block per 32 KiB. zlib runs at level 1 with a sync flush per block.
// BM_ChunkCodecs compares the codecs of the image's data part (independent
// chunks, LZS and zstd at several levels) by chunk size, one thread each.

#include "BenchTiming.h"

#include "disk/ZstdChunk.h"
#include "image/Lzs.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
// A whole number of every unit used below: 512 blocks of 32 KiB, 256 chunks of 64 KiB, 16 chunks
// of 1 MiB. The chunk loops skip a remainder, so another total could leave bytes untimed while the
// speeds still count them.
constexpr std::size_t kTotal = 16u << 20;
constexpr std::size_t kBlock = 32u << 10;

// The kinds of data a captured disk holds: empty space, text, binary
// records, already-compressed files; and a mix of text and binary.
enum class Kind { Mixed, Zeros, Text, Binary, Incompressible };
// dataOf sizes its cache by this list and indexes it by the enumerator's value, so each Kind has
// to appear here; with one left out, an index could fall past the end.
constexpr Kind kKinds[] = {Kind::Mixed, Kind::Zeros, Kind::Text, Kind::Binary,
                           Kind::Incompressible};

const char* nameOf(Kind k) {
    switch (k) {
    case Kind::Mixed:
        return "mixed";
    case Kind::Zeros:
        return "zeros";
    case Kind::Text:
        return "text";
    case Kind::Binary:
        return "binary";
    case Kind::Incompressible:
        return "incompressible";
    }
    return "?";
}

void appendText(Bytes& out, std::size_t stop, std::mt19937& rng) {
    static const char* words[] = {
        "partition",     "image",     "cluster", "the",    "of",          "and",         "block",
        "segment",       "drive",     "master",  "client", "network",     "status",      "set",
        "computer",      "to",        "a",       "is",     "file",        "size",        "copy",
        "configuration", "workgroup", "address", "0x1F",   "C:\\WINDOWS", "kernel32.dll"};
    // The last piece may run past stop. A piece is at most 20 bytes: a 13-letter word, its
    // separator, five digits and a space. makeData trims the excess at the end.
    while (out.size() < stop) {
        const char* w = words[rng() % std::size(words)];
        out.insert(out.end(), w, w + std::strlen(w));
        const unsigned r = rng() % 16;
        out.push_back(r == 0 ? '\n' : r == 1 ? ',' : ' ');
        if (r == 2) {
            const std::string n = std::to_string(rng() % 100000);
            out.insert(out.end(), n.begin(), n.end());
            out.push_back(' ');
        }
    }
}

// counter belongs to the caller, so in mixed data the numbering goes on from one binary stretch to
// the next instead of starting again.
void appendBinary(Bytes& out, std::size_t stop, std::mt19937& rng, std::uint32_t& counter) {
    while (out.size() < stop) {
        // A 32-byte record: counter, flags, a small value, noise.
        std::uint8_t rec[32] = {};
        ++counter;
        std::memcpy(rec, &counter, 4);
        rec[4] = std::uint8_t(rng() % 4);
        rec[8] = std::uint8_t(rng() % 16);
        // The end is drawn again at every test, so the noise stops at the first k that 16 plus the
        // draw does not exceed: draws of 5, 9 and 1 fill bytes 16 and 17 and stop at 18.
        for (int k = 16; k < 16 + int(rng() % 12); ++k)
            rec[k] = std::uint8_t(rng());
        out.insert(out.end(), rec, rec + sizeof rec);
    }
}

Bytes makeData(Kind kind) {
    // The fixed seed gives the same bytes in every run, so sizes can be compared between runs.
    // Draws use the raw generator and %, not a library distribution, whose results may differ
    // between standard libraries.
    std::mt19937 rng(20240917);
    Bytes out;
    out.reserve(kTotal + 4096);
    std::uint32_t counter = 0;
    switch (kind) {
    case Kind::Mixed:
        // Alternating stretches of text-like and binary-like bytes.
        while (out.size() < kTotal) {
            // 16384 to 278527 bytes, cut to what is left of kTotal. The next stretch starts from
            // the real size, so a piece that ran past its stop does no harm.
            const std::size_t stretch = 16384 + rng() % 262144;
            const std::size_t stop = std::min(kTotal, out.size() + stretch);
            if (rng() % 2 == 0)
                appendText(out, stop, rng);
            else
                appendBinary(out, stop, rng, counter);
        }
        break;
    case Kind::Zeros:
        out.assign(kTotal, 0);
        break;
    case Kind::Text:
        appendText(out, kTotal, rng);
        break;
    case Kind::Binary:
        appendBinary(out, kTotal, rng, counter);
        break;
    case Kind::Incompressible:
        out.resize(kTotal);
        for (std::size_t i = 0; i + 4 <= kTotal; i += 4) {
            const std::uint32_t v = rng();
            std::memcpy(out.data() + i, &v, 4);
        }
        break;
    }
    out.resize(kTotal);
    return out;
}

const Bytes& dataOf(Kind kind) {
    // Each kind is built on its first use and kept for the whole run, so both codecs and every
    // round get the same bytes. An empty entry means not built yet, which works since no kind
    // yields empty data.
    static Bytes cache[std::size(kKinds)];
    Bytes& b = cache[std::size_t(kind)];
    if (b.empty())
        b = makeData(kind);
    return b;
}

const Bytes& mixedData() {
    return dataOf(Kind::Mixed);
}

struct Packed {
    // In stream order, and to be decoded in that order from the first on: both compressors carry
    // their history from block to block. stored runs parallel to it for LZS and stays empty for
    // zlib.
    std::vector<Bytes> blocks;
    std::vector<bool> stored; // LZS only: kept as it is
    std::size_t total = 0;
};

// As the image data is written: a block that compression does not make
// smaller is stored as it is, the way inflate's stored blocks are.
Packed lzsCompress(const Bytes& data) {
    obrix::lzs::Compressor c;
    Packed p;
    Bytes buf(obrix::lzs::compressBound(kBlock));
    for (std::size_t at = 0; at < data.size(); at += kBlock) {
        const std::uint8_t* src = data.data() + at;
        const std::size_t n = std::min(kBlock, data.size() - at);
        std::size_t srcCount = n;
        std::uint8_t* dst = buf.data();
        std::size_t dstCount = buf.size();
        // The call moves dst forward, so afterwards it marks the end of the output. The flush
        // brings out the whole block now, while c keeps its history for the next one.
        const unsigned st = c.compress(src, srcCount, dst, dstCount, obrix::lzs::kFlagFlush);
        // Both bits of the mask must be set: 5 and 7 pass, 1 and 4 throw.
        if ((st & 5) != 5)
            throw std::runtime_error("lzs compress failed");
        // Equal size counts as no gain: 32768 bytes for a full block is stored plain, 32767 is
        // kept compressed. The plain block replaces the output, but c has already taken it in.
        const bool keep = std::size_t(dst - buf.data()) >= n;
        if (keep)
            p.blocks.emplace_back(data.data() + at, data.data() + at + n);
        else
            p.blocks.emplace_back(buf.data(), dst);
        p.stored.push_back(keep);
        p.total += p.blocks.back().size();
    }
    return p;
}

std::size_t lzsDecompress(const Packed& p) {
    obrix::lzs::Decompressor d;
    Bytes out(kBlock);
    std::size_t total = 0;
    for (std::size_t i = 0; i < p.blocks.size(); ++i) {
        const Bytes& b = p.blocks[i];
        if (p.stored[i]) {
            std::memcpy(out.data(), b.data(), b.size());
            // The decompressor has to be shown the plain bytes too, because the compressor saw
            // them: later blocks may refer back to them.
            d.passStored(out.data(), b.size());
            total += b.size();
            continue;
        }
        const std::uint8_t* src = b.data();
        std::size_t srcCount = b.size();
        std::uint8_t* dst = out.data();
        std::size_t dstCount = out.size();
        const unsigned st = d.decompress(src, srcCount, dst, dstCount);
        if ((st & 5) != 5)
            throw std::runtime_error("lzs decompress failed");
        // dstCount is what the block left free in out. Each block overwrites the one before, so
        // the total tests the length, not the content.
        total += out.size() - dstCount;
    }
    benchmark::DoNotOptimize(out.data());
    return total;
}

Packed zlibCompress(const Bytes& data) {
    z_stream z{};
    if (deflateInit(&z, 1) != Z_OK)
        throw std::runtime_error("deflateInit");
    Packed p;
    // deflateBound allows for a stream finished in one call; the extra 64 leave room for the
    // marker a sync flush adds to each block.
    Bytes buf(deflateBound(&z, kBlock) + 64);
    for (std::size_t at = 0; at < data.size(); at += kBlock) {
        z.next_in = const_cast<Bytef*>(data.data() + at);
        z.avail_in = uInt(std::min(kBlock, data.size() - at));
        z.next_out = buf.data();
        z.avail_out = uInt(buf.size());
        // A sync flush ends each block on a byte boundary with all its input written, so one
        // inflate call can decode it, yet keeps the window for the next block. Input left over
        // would mean that buf was too small and the block incomplete.
        if (deflate(&z, Z_SYNC_FLUSH) != Z_OK || z.avail_in != 0)
            throw std::runtime_error("deflate");
        p.blocks.emplace_back(buf.data(), z.next_out);
        p.total += p.blocks.back().size();
    }
    deflateEnd(&z);
    return p;
}

std::size_t zlibInflate(const Packed& p) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw std::runtime_error("inflateInit");
    Bytes out(kBlock);
    std::size_t total = 0;
    for (const Bytes& b : p.blocks) {
        z.next_in = const_cast<Bytef*>(b.data());
        z.avail_in = uInt(b.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        const int rc = inflate(&z, Z_SYNC_FLUSH);
        // Z_BUF_ERROR only says that no progress was possible, so it is accepted as long as the
        // input is used up; input left over would be lost when next_in moves to the next block.
        if ((rc != Z_OK && rc != Z_BUF_ERROR) || z.avail_in != 0)
            throw std::runtime_error("inflate");
        total += out.size() - z.avail_out;
    }
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
    return total;
}

void BM_LzsCompress(benchmark::State& state) {
    const Bytes& data = mixedData();
    std::size_t packed = 0;
    for (auto _ : state)
        packed = lzsCompress(data).total;
    // Speed is counted in unpacked bytes, here and in the decoding benchmarks, so the figures can
    // be compared. ratio is packed over unpacked, where lower is better.
    state.SetBytesProcessed(std::int64_t(state.iterations() * data.size()));
    state.counters["ratio"] = double(packed) / double(data.size());
}

void BM_ZlibCompressLevel1(benchmark::State& state) {
    const Bytes& data = mixedData();
    std::size_t packed = 0;
    for (auto _ : state)
        packed = zlibCompress(data).total;
    state.SetBytesProcessed(std::int64_t(state.iterations() * data.size()));
    state.counters["ratio"] = double(packed) / double(data.size());
}

void BM_LzsDecompress(benchmark::State& state) {
    const Bytes& data = mixedData();
    const Packed p = lzsCompress(data);
    for (auto _ : state)
        benchmark::DoNotOptimize(lzsDecompress(p));
    state.SetBytesProcessed(std::int64_t(state.iterations() * data.size()));
}

void BM_ZlibInflate(benchmark::State& state) {
    const Bytes& data = mixedData();
    const Packed p = zlibCompress(data);
    for (auto _ : state)
        benchmark::DoNotOptimize(zlibInflate(p));
    state.SetBytesProcessed(std::int64_t(state.iterations() * data.size()));
}

// All four on each kind of data in one run, best of five each, with the
// ratios the goals are stated in: LZS/zlib speed above 1 means LZS is
// faster. Goals: LZS compresses at least as fast as zlib level 1 and
// decompresses at least as fast as inflate, on every kind.
void BM_LzsVersusZlib(benchmark::State& state) {
    for (auto _ : state) {
        std::printf("16 MiB of each kind, 32 KiB blocks; goal: both ratios >= 1.00\n"
                    "  %-15s %10s %10s %7s %10s %10s %7s %6s %6s\n",
                    "kind", "lzs comp", "zlib-1", "ratio", "lzs dec", "inflate", "ratio", "lzs sz",
                    "zlib sz");
        bool allMet = true;
        for (Kind kind : kKinds) {
            const Bytes& data = dataOf(kind);
            const double mib = double(data.size()) / (1 << 20);
            Packed lp, zp;
            // lp and zp keep the last round's output, which the two decoding measurements below
            // then read, so the order of these four lines matters.
            const double lc = obrix::bench::bestSecondsOf([&] { lp = lzsCompress(data); }, 5);
            const double zc = obrix::bench::bestSecondsOf([&] { zp = zlibCompress(data); }, 5);
            const double ld = obrix::bench::bestSecondsOf([&] { lzsDecompress(lp); }, 5);
            const double zd = obrix::bench::bestSecondsOf([&] { zlibInflate(zp); }, 5);
            if (lzsDecompress(lp) != data.size() || zlibInflate(zp) != data.size())
                state.SkipWithError("round trip lost bytes");
            // Seconds are divided the other way round from speeds, zlib's over LZS's: 0.10 s
            // against 0.08 s gives 1.25. A miss is only printed; the benchmark still succeeds.
            const bool met = zc / lc >= 1.0 && zd / ld >= 1.0;
            allMet = allMet && met;
            std::printf(
                "  %-15s %7.0f MB/s %6.0f MB/s %6.2f %7.0f MB/s %6.0f MB/s %6.2f %6.3f %6.3f%s\n",
                nameOf(kind), mib / lc, mib / zc, zc / lc, mib / ld, mib / zd, zd / ld,
                double(lp.total) / double(data.size()), double(zp.total) / double(data.size()),
                met ? "" : "  (goal missed)");
            state.counters[std::string(nameOf(kind)) + "_comp_lzs_over_zlib"] = zc / lc;
            state.counters[std::string(nameOf(kind)) + "_decomp_lzs_over_zlib"] = zd / ld;
        }
        std::printf("  goals %s\n", allMet ? "met on every kind" : "missed on some kind");
    }
}

// What capture's check of every chunk costs: independent 64 KiB chunks, as
// the image's data part holds them, compressed alone and compressed then
// decoded again and compared, best of five each in one run.
void BM_ChunkCheckCost(benchmark::State& state) {
    constexpr std::size_t kChunk = 64u << 10;
    const Bytes& data = mixedData();
    obrix::lzs::Compressor c;
    Bytes packed(obrix::lzs::compressBound(kChunk));
    Bytes back(kChunk);
    bool lost = false;
    auto run = [&](bool check) {
        for (std::size_t at = 0; at + kChunk <= data.size(); at += kChunk) {
            // Without the reset a chunk could refer back to the one before, and the fresh
            // Decompressor below, which has no history, could not decode it.
            c.reset();
            const std::uint8_t* src = data.data() + at;
            std::size_t srcCount = kChunk;
            std::uint8_t* dst = packed.data();
            std::size_t dstCount = packed.size();
            c.compress(src, srcCount, dst, dstCount, obrix::lzs::kFlagFlush);
            if (!check)
                continue;
            obrix::lzs::Decompressor d;
            const std::uint8_t* psrc = packed.data();
            std::size_t pcount = packed.size() - dstCount;
            std::uint8_t* out = back.data();
            std::size_t outCount = back.size();
            d.decompress(psrc, pcount, out, outCount);
            // The content is compared only when the chunk filled back completely. |= keeps a loss
            // from any chunk or round, since lost is looked at only after all rounds.
            lost |= outCount != 0 || std::memcmp(back.data(), data.data() + at, kChunk) != 0;
        }
        benchmark::DoNotOptimize(packed.data());
    };
    for (auto _ : state) {
        const double plain = obrix::bench::bestSecondsOf([&] { run(false); }, 5);
        const double checked = obrix::bench::bestSecondsOf([&] { run(true); }, 5);
        if (lost)
            state.SkipWithError("a chunk did not decode back to itself");
        std::printf("capture's chunk check: compress %.0f MB/s, compress and check %.0f MB/s: "
                    "%.2fx the time\n",
                    double(data.size()) / (1 << 20) / plain,
                    double(data.size()) / (1 << 20) / checked, checked / plain);
        state.counters["check_time_ratio"] = checked / plain;
    }
}

// The data part's chunk codecs on the mixed data, one thread, best of five:
// every chunk alone, stored as it is where the codec does not make it
// smaller, as capture writes them. Compress and decompress speeds and the
// size against the input, for each chunk size.
struct ChunkCodecFigures {
    double compressSeconds = 0, decodeSeconds = 0;
    std::size_t packed = 0;
};

ChunkCodecFigures measureChunkCodec(const Bytes& data, std::size_t chunk, int level) {
    // Level 0 is this function's own mark for LZS; other levels go to zstd as they are.
    const bool lzs = level == 0;
    const std::size_t bound =
        lzs ? obrix::lzs::compressBound(chunk) : obrix::disk::zstdchunk::compressBound(chunk);
    const std::size_t count = data.size() / chunk;
    // All output buffers are allocated here, before the timing, and each chunk keeps its own so
    // that decodeAll can read them.
    std::vector<Bytes> packed(count, Bytes(bound));
    std::vector<std::size_t> lengths(count);
    obrix::lzs::Compressor c;
    auto compressAll = [&] {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* src = data.data() + i * chunk;
            std::size_t length = 0;
            if (lzs) {
                c.reset();
                std::size_t srcCount = chunk;
                std::uint8_t* dst = packed[i].data();
                std::size_t dstCount = bound;
                c.compress(src, srcCount, dst, dstCount, obrix::lzs::kFlagFlush);
                length = bound - dstCount;
            } else {
                length =
                    obrix::disk::zstdchunk::compress(src, chunk, level, packed[i].data(), bound);
            }
            // A length equal to chunk is the mark for stored as it is, which decodeAll tests, so a
            // real packed length has to stay below it. For 65536: 70000, 65536 and 0 all become
            // 65536, while 65535 stays.
            lengths[i] = length == 0 || length >= chunk ? chunk : length;
        }
    };
    Bytes out(chunk);
    bool lost = false;
    auto decodeAll = [&] {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* src = packed[i].data();
            if (lengths[i] == chunk) {
                // Copied from the input, because packed[i] holds the codec's rejected output here.
                std::memcpy(out.data(), data.data() + i * chunk, chunk);
            } else if (lzs) {
                obrix::lzs::Decompressor d;
                std::size_t srcCount = lengths[i];
                std::uint8_t* dst = out.data();
                std::size_t dstCount = chunk;
                d.decompress(src, srcCount, dst, dstCount);
                lost |= dstCount != 0;
            } else {
                lost |= !obrix::disk::zstdchunk::decode(src, lengths[i], out.data(), chunk);
            }
            benchmark::DoNotOptimize(out.data());
        }
    };
    ChunkCodecFigures f;
    // Compression must be measured first: it fills packed and lengths, which decoding reads.
    f.compressSeconds = obrix::bench::bestSecondsOf(compressAll, 5);
    f.decodeSeconds = obrix::bench::bestSecondsOf(decodeAll, 5);
    if (lost)
        throw std::runtime_error("a chunk did not decode");
    for (std::size_t n : lengths)
        f.packed += n;
    return f;
}

void BM_ChunkCodecs(benchmark::State& state) {
    const Bytes& data = mixedData();
    const double mib = double(data.size()) / (1 << 20);
    // 0 must stay first: its figures become base, which the rows after it are compared with.
    const int levels[] = {0, 1, 2, 3, 5, 9};
    const std::size_t chunks[] = {64u << 10, 256u << 10, 1u << 20};
    for (auto _ : state) {
        std::printf("%.0f MiB of mixed data in independent chunks, one thread\n"
                    "  %-8s %6s %12s %12s %6s %8s %8s\n",
                    mib, "codec", "chunk", "compress", "decompress", "size", "comp/LZS", "dec/LZS");
        for (std::size_t chunk : chunks) {
            ChunkCodecFigures base;
            for (int level : levels) {
                const ChunkCodecFigures f = measureChunkCodec(data, chunk, level);
                if (level == 0)
                    base = f;
                const std::string name = level == 0 ? "LZS" : "zstd -" + std::to_string(level);
                // base over f, so 2.00x means twice the speed of LZS at the same chunk size; the
                // LZS row itself shows 1.00x.
                std::printf("  %-8s %4zuK %7.0f MB/s %7.0f MB/s %6.3f %7.2fx %7.2fx\n",
                            name.c_str(), chunk >> 10, mib / f.compressSeconds,
                            mib / f.decodeSeconds, double(f.packed) / double(data.size()),
                            base.compressSeconds / f.compressSeconds,
                            base.decodeSeconds / f.decodeSeconds);
                state.counters[name + "_" + std::to_string(chunk >> 10) + "K_size"] =
                    double(f.packed) / double(data.size());
            }
        }
    }
}

BENCHMARK(BM_LzsCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompressLevel1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzsDecompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);
// One iteration for the three that print results: they take the best of five themselves, and each
// further iteration would print again. The four above leave the count to the library.
BENCHMARK(BM_LzsVersusZlib)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ChunkCheckCost)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ChunkCodecs)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
