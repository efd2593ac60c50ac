// Capture and restore of a partly filled FAT32, ext4 and NTFS file system
// against the field's usual pipeline on the same file system: partclone.fat32
// (.extfs, .ntfs) -c piped through gzip -1, and gzip -dc piped into
// partclone -r. All three run in one run, each against its own. Run by hand
// it uses a 1 GiB file system holding 400 MiB of files; a quick pass
// (--benchmark_min_time below 0.5, as the test script runs it) uses 64 MiB
// holding 24 MiB, once. OBRIX_DISK_BENCH_MB sets the file system's size in MiB.
// Goal: capture and restore each at least as fast as the pipeline, with an
// image no more than 15 % larger than its output.

#include "disk/ImageCapture.h"
#include "disk/ImageRestore.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::uint64_t g_fsMiB = 1024;
int g_rounds = 2;

int sh(const std::string& cmd) {
    const std::string full = "PATH=/usr/sbin:/sbin:$PATH; " + cmd;
    return std::system(full.c_str());
}

void must(int rc, const char* what) {
    if (rc != 0)
        throw std::runtime_error(std::string("benchmark set-up failed: ") + what);
}

// Files of three kinds in equal parts: text, binary records, random bytes.
void writeFile(const fs::path& p, std::size_t bytes, int kind, std::mt19937& rng) {
    static const char* words[] = {"partition", "image",      "cluster", "the",      "of",
                                  "and",       "block",      "segment", "drive",    "master",
                                  "client",    "network",    "status",  "computer", "configuration",
                                  "workgroup", "C:\\WINDOWS"};
    std::string out;
    out.reserve(bytes + 64);
    std::uint32_t counter = 0;
    while (out.size() < bytes) {
        if (kind == 0) {
            out += words[rng() % std::size(words)];
            out += rng() % 12 == 0 ? '\n' : ' ';
        } else if (kind == 1) {
            char rec[32] = {};
            ++counter;
            std::memcpy(rec, &counter, 4);
            rec[4] = char(rng() % 4);
            rec[8] = char(rng() % 16);
            for (int k = 16; k < 16 + int(rng() % 12); ++k)
                rec[k] = char(rng());
            out.append(rec, sizeof rec);
        } else {
            const std::uint32_t v = rng();
            out.append(reinterpret_cast<const char*>(&v), 4);
        }
    }
    out.resize(bytes);
    std::ofstream(p, std::ios::binary).write(out.data(), std::streamsize(out.size()));
}

// The file systems compared, each with its partclone program.
struct FsKind {
    const char* name;
    const char* partclone;
    std::uint8_t mbrType;
};
constexpr FsKind kKinds[] = {
    {"FAT32", "partclone.fat32", 0x0c},
    {"ext4", "partclone.extfs", 0x83},
    {"NTFS", "partclone.ntfs", 0x07},
};

struct Fixture {
    obrix::test::TempDir dir;
    std::string fsImage, disk;
    std::uint64_t fsBlocks = 0;

    explicit Fixture(const FsKind& kind) {
        fsBlocks = g_fsMiB * 2048;
        fsImage = (dir / "fs.img").string();
        disk = (dir / "disk.img").string();
        const std::string d = dir.path().string();
        const std::string name = kind.name;
        const std::string spc = g_fsMiB >= 512 ? "8" : "1";
        must(sh("truncate -s " + std::to_string(g_fsMiB) + "M " + fsImage), "truncate");
        if (name == "FAT32")
            must(sh("mkfs.fat -F 32 -s " + spc + " -h 2048 " + fsImage + " >/dev/null && mmd -i " +
                    fsImage + " ::/data"),
                 "mkfs.fat");
        else if (name == "ext4")
            must(sh("mkfs.ext4 -q -F " + fsImage + " && debugfs -w -R 'mkdir data' " + fsImage +
                    " >/dev/null 2>&1"),
                 "mkfs.ext4");
        else
            must(sh("mkfs.ntfs -q -F -Q -p 2048 -H 255 -S 63 " + fsImage + " >/dev/null 2>&1"),
                 "mkfs.ntfs");
        // Partly filled: two fifths of the file system, in 8 MiB files.
        std::mt19937 rng(42);
        const std::uint64_t fill = g_fsMiB * 2 / 5;
        std::string files, debugfs;
        for (std::uint64_t k = 0; k * 8 < fill; ++k) {
            std::string f = "f";
            f += std::to_string(k);
            f += ".bin";
            writeFile(dir / f, 8u << 20, int(k % 3), rng);
            files += ' ';
            files += (dir / f).string();
            debugfs += "write " + (dir / f).string() + " data/" + f + "\n";
            if (name == "NTFS")
                must(
                    sh("ntfscp -q " + fsImage + " " + (dir / f).string() + " " + f + " >/dev/null"),
                    "ntfscp");
        }
        if (name == "FAT32")
            must(sh("mcopy -i " + fsImage + files + " ::/data/"), "mcopy");
        if (name == "ext4") {
            std::ofstream(dir / "cmds") << debugfs;
            must(sh("debugfs -w -f " + d + "/cmds " + fsImage + " >/dev/null 2>&1"), "debugfs");
        }
        must(sh("rm -f" + files), "rm");
        // The same file system inside an MBR disk, for capture.
        char type[8];
        std::snprintf(type, sizeof type, "%x", unsigned(kind.mbrType));
        must(sh("truncate -s " + std::to_string(g_fsMiB + 2) + "M " + disk +
                " && printf 'label: dos\\nstart=2048, size=" + std::to_string(fsBlocks) +
                ", type=" + type + "\\n' | sfdisk -q " + disk + " >/dev/null && dd if=" + fsImage +
                " of=" + disk + " bs=1M seek=1 conv=notrunc,sparse status=none"),
             "sfdisk");
    }
};

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void BM_DiskVersusPartclone(benchmark::State& state) {
    const FsKind& kind = kKinds[state.range(0)];
    const std::string pc = kind.partclone;
    if (sh("command -v " + pc +
           " mkfs.fat mcopy mkfs.ext4 debugfs mkfs.ntfs ntfscp sfdisk gzip >/dev/null") != 0) {
        state.SkipWithError("partclone, dosfstools, mtools, e2fsprogs, ntfs-3g or gzip missing");
        return;
    }
    Fixture fx(kind);
    const std::string d = fx.dir.path().string();
    const std::string ours = d + "/ours.img", theirs = d + "/theirs.pc.gz";
    double capOurs = 1e9, capTheirs = 1e9, resOurs = 1e9, resTheirs = 1e9;
    std::uint64_t stored = 0;
    for (auto _ : state) {
        // Best of two of each (one in the quick pass), so a cold cache on the
        // first does not decide.
        for (int round = 0; round < g_rounds; ++round) {
            auto t0 = Clock::now();
            const obrix::disk::CaptureResult c =
                obrix::disk::captureDiskToFile(fx.disk, ours, {"bench", 0}, nullptr, nullptr);
            auto t1 = Clock::now();
            if (!c.ok) {
                state.SkipWithError(c.error.c_str());
                return;
            }
            stored = c.storedBytes;
            capOurs = std::min(capOurs, seconds(t0, t1));

            t0 = Clock::now();
            must(sh(pc + " -c -q -L " + d + "/pc.log -s " + fx.fsImage +
                    " -o - 2>/dev/null | gzip -1 > " + theirs),
                 "partclone capture");
            t1 = Clock::now();
            capTheirs = std::min(capTheirs, seconds(t0, t1));

            const std::string target = d + "/target.img", pcTarget = d + "/pc-target.img";
            must(sh("rm -f " + target + " " + pcTarget + " && truncate -s " +
                    std::to_string(g_fsMiB + 2) + "M " + target + " && truncate -s " +
                    std::to_string(g_fsMiB) + "M " + pcTarget),
                 "targets");
            t0 = Clock::now();
            const obrix::disk::RestoreResult r =
                obrix::disk::restoreImageFile(ours, target, {}, nullptr, nullptr);
            t1 = Clock::now();
            if (!r.ok) {
                state.SkipWithError(r.error.c_str());
                return;
            }
            resOurs = std::min(resOurs, seconds(t0, t1));

            t0 = Clock::now();
            must(sh("gzip -dc " + theirs + " | " + pc + " -r -q -L " + d + "/pc.log -s - -O " +
                    pcTarget + " >/dev/null 2>&1"),
                 "partclone restore");
            t1 = Clock::now();
            resTheirs = std::min(resTheirs, seconds(t0, t1));
        }
    }
    const double sizeOurs = double(fs::file_size(ours)), sizeTheirs = double(fs::file_size(theirs));
    const double mib = double(stored) / 1048576.0;
    state.counters["capture_MiBps"] = mib / capOurs;
    state.counters["pipeline_capture_MiBps"] = mib / capTheirs;
    state.counters["restore_MiBps"] = mib / resOurs;
    state.counters["pipeline_restore_MiBps"] = mib / resTheirs;
    state.counters["capture_speed_ratio"] = capTheirs / capOurs;
    state.counters["restore_speed_ratio"] = resTheirs / resOurs;
    state.counters["size_ratio"] = sizeOurs / sizeTheirs;
    std::printf("%s of %llu MiB, %.1f MiB in use\n", kind.name,
                static_cast<unsigned long long>(g_fsMiB), mib);
    std::printf(
        "  capture: ours %.2f s, partclone | gzip -1 %.2f s: %.2fx as fast (goal >= 1.00)\n",
        capOurs, capTheirs, capTheirs / capOurs);
    std::printf(
        "  restore: ours %.2f s, gzip -dc | partclone %.2f s: %.2fx as fast (goal >= 1.00)\n",
        resOurs, resTheirs, resTheirs / resOurs);
    std::printf(
        "  image:   ours %.1f MiB, partclone | gzip -1 %.1f MiB: %.3f of its size (goal <= 1.15)\n",
        sizeOurs / 1048576.0, sizeTheirs / 1048576.0, sizeOurs / sizeTheirs);
}

BENCHMARK(BM_DiskVersusPartclone)
    ->DenseRange(0, int(std::size(kKinds)) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* key = "--benchmark_min_time=";
        if (std::strncmp(a, key, std::strlen(key)) == 0 && std::atof(a + std::strlen(key)) < 0.5) {
            g_fsMiB = 64;
            g_rounds = 1;
        }
    }
    if (const char* mb = std::getenv("OBRIX_DISK_BENCH_MB"))
        g_fsMiB = std::max<std::uint64_t>(64, std::strtoull(mb, nullptr, 10));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
