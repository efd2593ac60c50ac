// LZS against zlib on 64 MiB of mixed data in 32 KiB blocks, the way image
// files are written: one compressor state for the whole stream, one flushed
// block per 32 KiB. zlib runs at level 1 with a sync flush per block.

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
constexpr std::size_t kTotal = 64u << 20;
constexpr std::size_t kBlock = 32u << 10;

// Alternating stretches of text-like bytes (words, lines, numbers) and
// binary-like bytes (records with counters, small integers, some noise).
const Bytes& mixedData() {
    static const Bytes data = [] {
        std::mt19937 rng(20240917);
        static const char* words[] = {
            "partition", "image",  "cluster", "the",    "of",      "and",    "block",
            "segment",   "drive",  "master",  "client", "network", "status", "set",
            "computer",  "to",     "a",       "is",     "file",    "size",   "copy",
            "configuration", "workgroup", "address", "0x1F", "C:\\WINDOWS", "kernel32.dll"};
        Bytes out;
        out.reserve(kTotal + 4096);
        std::uint32_t counter = 0;
        while (out.size() < kTotal) {
            const std::size_t stretch = 16384 + rng() % 262144;
            const std::size_t stop = std::min(kTotal, out.size() + stretch);
            if (rng() % 2 == 0) {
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
            } else {
                while (out.size() < stop) {
                    // A 32-byte record: counter, flags, a small value, noise.
                    std::uint8_t rec[32] = {};
                    ++counter;
                    std::memcpy(rec, &counter, 4);
                    rec[4] = std::uint8_t(rng() % 4);
                    rec[8] = std::uint8_t(rng() % 16);
                    for (int k = 16; k < 16 + int(rng() % 12); ++k)
                        rec[k] = std::uint8_t(rng());
                    out.insert(out.end(), rec, rec + sizeof rec);
                }
            }
        }
        out.resize(kTotal);
        return out;
    }();
    return data;
}

struct Packed {
    std::vector<Bytes> blocks;
    std::size_t total = 0;
};

Packed lzsCompress(const Bytes& data) {
    obrix::lzs::Compressor c;
    Packed p;
    Bytes buf(obrix::lzs::compressBound(kBlock));
    for (std::size_t at = 0; at < data.size(); at += kBlock) {
        const std::uint8_t* src = data.data() + at;
        std::size_t srcCount = std::min(kBlock, data.size() - at);
        std::uint8_t* dst = buf.data();
        std::size_t dstCount = buf.size();
        const unsigned st = c.compress(src, srcCount, dst, dstCount, obrix::lzs::kFlagFlush);
        if ((st & 5) != 5)
            throw std::runtime_error("lzs compress failed");
        p.blocks.emplace_back(buf.data(), dst);
        p.total += p.blocks.back().size();
    }
    return p;
}

std::size_t lzsDecompress(const Packed& p) {
    obrix::lzs::Decompressor d;
    Bytes out(kBlock);
    std::size_t total = 0;
    for (const Bytes& b : p.blocks) {
        const std::uint8_t* src = b.data();
        std::size_t srcCount = b.size();
        std::uint8_t* dst = out.data();
        std::size_t dstCount = out.size();
        const unsigned st = d.decompress(src, srcCount, dst, dstCount);
        if ((st & 5) != 5)
            throw std::runtime_error("lzs decompress failed");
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
    Bytes buf(deflateBound(&z, kBlock) + 64);
    for (std::size_t at = 0; at < data.size(); at += kBlock) {
        z.next_in = const_cast<Bytef*>(data.data() + at);
        z.avail_in = uInt(std::min(kBlock, data.size() - at));
        z.next_out = buf.data();
        z.avail_out = uInt(buf.size());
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

template <class F> double secondsOf(F&& f, int rounds) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

// All four in one run, best of three each, with the ratios the goal is
// stated in: LZS/zlib speed above 1 means LZS is faster.
void BM_LzsVersusZlib(benchmark::State& state) {
    const Bytes& data = mixedData();
    const double mib = double(data.size()) / (1 << 20);
    Packed lp, zp;
    double lc = 0, zc = 0, ld = 0, zd = 0;
    for (auto _ : state) {
        lc = secondsOf([&] { lp = lzsCompress(data); }, 3);
        zc = secondsOf([&] { zp = zlibCompress(data); }, 3);
        ld = secondsOf([&] { lzsDecompress(lp); }, 3);
        zd = secondsOf([&] { zlibInflate(zp); }, 3);
    }
    if (lzsDecompress(lp) != data.size() || zlibInflate(zp) != data.size())
        state.SkipWithError("round trip lost bytes");
    state.counters["lzs_comp_MiBps"] = mib / lc;
    state.counters["zlib1_comp_MiBps"] = mib / zc;
    state.counters["lzs_decomp_MiBps"] = mib / ld;
    state.counters["inflate_MiBps"] = mib / zd;
    state.counters["comp_speed_lzs_over_zlib"] = zc / lc;
    state.counters["decomp_speed_lzs_over_zlib"] = zd / ld;
    state.counters["lzs_ratio"] = double(lp.total) / double(data.size());
    state.counters["zlib1_ratio"] = double(zp.total) / double(data.size());
    std::printf("64 MiB mixed data, 32 KiB blocks\n"
                "  compress:   LZS %.1f MiB/s, zlib level 1 %.1f MiB/s (LZS/zlib %.2f)\n"
                "  decompress: LZS %.1f MiB/s, zlib inflate %.1f MiB/s (LZS/zlib %.2f)\n"
                "  size:       LZS %.3f, zlib level 1 %.3f of the input\n",
                mib / lc, mib / zc, zc / lc, mib / ld, mib / zd, zd / ld,
                double(lp.total) / double(data.size()), double(zp.total) / double(data.size()));
}

BENCHMARK(BM_LzsCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompressLevel1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzsDecompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzsVersusZlib)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
