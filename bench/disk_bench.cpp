// Capture and restore of a partly filled FAT32, ext4 and NTFS file system
// against the peers on the same file system, in one run: the image's size
// against partclone.fat32 (.extfs, .ntfs) -c piped through zstd -1 -T0,
// capture's CPU and wall time against that pipeline, and the restore's wall
// time against cp of the raw partition plus its sync. BM_DataPartChoices
// sets chunk sizes and zstd levels of the data part side by side. Run by
// hand it uses a 1 GiB file system holding 400 MiB of files (text, binary
// records, already-compressed bytes); a quick pass (--benchmark_min_time
// below 0.5, as the test script runs it) uses 64 MiB holding 24 MiB, once.
// OBRIX_DISK_BENCH_MB sets the file system's size in MiB.
// Goals: image <= 1.0x the pipeline's output; capture CPU <= 1.0x and wall
// <= 0.3x the pipeline's; restore wall <= 1.2x cp + sync.

#include "disk/ByteChannel.h"
#include "disk/ImageCapture.h"
#include "disk/ImageRestore.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The disk file around the file system is 2 MiB larger than this. main settles the value before
// any benchmark runs; Fixture and runOurs both read it, and a change between them would make the
// target another size than the captured disk.
std::uint64_t g_fsMiB = 1024;
int g_rounds = 2;

// Puts the sbin directories in front of PATH, since mkfs tools and sfdisk often live there and an
// ordinary user's PATH may lack them. The result is std::system's raw status, so compare it with 0
// only: on Linux an exit code of 1 arrives as 256.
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
    // The 64 spare bytes take the last piece's overshoot, as the loop stops only once the size is
    // reached; the longest piece is a 32-byte record. The resize below cuts back to the exact
    // size.
    std::string out;
    out.reserve(bytes + 64);
    std::uint32_t counter = 0;
    while (out.size() < bytes) {
        if (kind == 0) {
            out += words[rng() % std::size(words)];
            out += rng() % 12 == 0 ? '\n' : ' ';
        } else if (kind == 1) {
            // Mostly zeros around a rising counter and two small values. The noise starts at byte
            // 16, and its end is drawn again at each test of the loop, so it reaches byte 26 at
            // the furthest.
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
// The benchmarks' argument is an index into this table, so the registrations at the end depend on
// its order: 0 is FAT32 and 2 is NTFS. Fixture also compares the names to choose its tools.
constexpr FsKind kKinds[] = {
    {"FAT32", "partclone.fat32", 0x0c},
    {"ext4", "partclone.extfs", 0x83},
    {"NTFS", "partclone.ntfs", 0x07},
};

// One file system in two forms with the same content: fsImage is the bare partition, read by
// partclone and cp, and disk holds it inside a partitioned disk for our capture. The constructor
// builds both with external tools and throws when a command reports failure.
struct Fixture {
    obrix::test::TempDir dir;
    std::string fsImage, disk;
    std::uint64_t fsBlocks = 0;
    std::string partclone, peerImage;

    explicit Fixture(const FsKind& kind) {
        fsBlocks = g_fsMiB * 2048;
        fsImage = (dir / "fs.img").string();
        disk = (dir / "disk.img").string();
        partclone = kind.partclone;
        peerImage = (dir / "theirs.pc.zst").string();
        const std::string d = dir.path().string();
        const std::string name = kind.name;
        // Sectors per cluster for FAT32, which needs at least 65525 clusters. At 64 MiB, one
        // sector each gives about 131072 clusters, while eight would give only 16384; at 512 MiB,
        // eight are enough again.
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
        // Files of 8 MiB are added while fewer than this many MiB are written, so the last may go
        // past it. 1024 MiB gives 409 and so 52 files (416 MiB); 64 MiB gives 25 and so 4 files
        // (32 MiB).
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
        // FAT32 and ext4 get their files in one go, from the lists gathered in the loop above;
        // ntfscp takes one file a call and ran there. None of these tools needs the image mounted.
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
        // Three places must agree on where the partition starts: sector 2048 here, the 1 MiB that
        // dd skips with bs=1M seek=1, and the 2048 given to mkfs.fat and mkfs.ntfs. The disk has 1
        // MiB before the file system and 1 MiB after it; notrunc keeps dd from cutting off the
        // latter. sparse leaves out blocks of zeros, which a freshly truncated file already reads
        // as.
        must(sh("truncate -s " + std::to_string(g_fsMiB + 2) + "M " + disk +
                " && printf 'label: dos\\nstart=2048, size=" + std::to_string(fsBlocks) +
                ", type=" + type + "\\n' | sfdisk -q " + disk + " >/dev/null && dd if=" + fsImage +
                " of=" + disk + " bs=1M seek=1 conv=notrunc,sparse status=none"),
             "sfdisk");
    }

    // The peer's image of the file system: partclone's stream through zstd
    // at its fastest level on every core, into peerImage.
    void capturePeer() const {
        must(sh(partclone + " -c -q -L " + (dir / "pc.log").string() + " -s " + fsImage +
                " -o - 2>/dev/null | zstd -q -1 -T0 > " + peerImage),
             "partclone capture");
    }
};

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// User plus system time used so far, so a caller needs the difference of two readings. RUSAGE_SELF
// covers all threads of this process; RUSAGE_CHILDREN covers only children that have ended and
// been waited for, which std::system sees to before it returns.
double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Wall and CPU time of one run: our own threads, or the programs a shell ran.
struct Timed {
    double wall = 1e9, cpu = 1e9;
};

// who has to match where f does its work: RUSAGE_SELF for our own code, RUSAGE_CHILDREN for
// anything run through sh. The clock is read closest to the call, which keeps the getrusage calls
// out of the wall time.
template <class F> Timed timeOnce(F&& f, int who) {
    const double c0 = cpuSeconds(who);
    const auto t0 = Clock::now();
    f();
    const auto t1 = Clock::now();
    return {seconds(t0, t1), cpuSeconds(who) - c0};
}

// Wall and CPU are minimised apart, so the pair may come from two rounds: 2.0 s / 5.0 s and then
// 2.2 s / 4.8 s leave 2.0 s / 4.8 s.
void keepBest(Timed& best, const Timed& t) {
    best.wall = std::min(best.wall, t.wall);
    best.cpu = std::min(best.cpu, t.cpu);
}

// Call it before building a Fixture, whose failures are exceptions. On false the state already
// carries its skip message and the caller has only to return.
bool toolsPresent(benchmark::State& state, const std::string& pc) {
    if (sh("command -v " + pc +
           " mkfs.fat mcopy mkfs.ext4 debugfs mkfs.ntfs ntfscp sfdisk zstd >/dev/null") != 0) {
        state.SkipWithError("partclone, dosfstools, mtools, e2fsprogs, ntfs-3g or zstd missing");
        return false;
    }
    return true;
}

// An empty error means every round went through; otherwise the times cover only the steps up to
// the failure. The two sizes are those of the last round, not a best.
struct OursRun {
    Timed capture, restore, pipeRestore;
    std::uint64_t stored = 0, imageBytes = 0;
    std::string error;
};

// Restores while a second thread writes the image into a pipe, so the source cannot be seeked. The
// feeder runs in this process, so its CPU time is part of what RUSAGE_SELF reports for this
// restore.
obrix::disk::RestoreResult restoreFromPipe(const std::string& image, const std::string& target,
                                           const obrix::disk::RestoreOptions& options) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::thread feed([&] {
        std::ifstream in(image, std::ios::binary);
        std::vector<char> buf(1u << 20);
        // The last read usually comes up short and sets the stream's fail state, so gcount decides
        // whether there is still a tail to send.
        while (in.read(buf.data(), std::streamsize(buf.size())) || in.gcount() > 0) {
            const char* p = buf.data();
            std::size_t left = std::size_t(in.gcount());
            while (left > 0) {
                // A pipe may take less than was offered, so the rest is offered again. After the
                // loops the write end is closed, which is how the reader learns that no more will
                // come.
                const ssize_t n = ::write(fds[1], p, left);
                if (n <= 0)
                    break;
                p += n;
                left -= std::size_t(n);
            }
            if (left > 0)
                break;
        }
        ::close(fds[1]);
    });
    obrix::disk::FdSource source(fds[0]);
    obrix::disk::RestoreResult r =
        obrix::disk::restoreImage(source, target, options, nullptr, nullptr);
    ::close(fds[0]);
    // Joined only after the read end is closed. Were it still open after a restore that stopped
    // early, the feeder could sit in write on a full pipe and the join would never return.
    feed.join();
    return r;
}

// Best of g_rounds captures and restores with these options.
OursRun runOurs(const Fixture& fx, const obrix::disk::CaptureOptions& options,
                unsigned restoreThreads = 0) {
    const std::string d = fx.dir.path().string();
    const std::string image = d + "/ours.img", target = d + "/target.img";
    OursRun run;
    for (int round = 0; round < g_rounds; ++round) {
        obrix::disk::CaptureResult c;
        keepBest(run.capture, timeOnce(
                                  [&] {
                                      c = obrix::disk::captureDiskToFile(fx.disk, image, options,
                                                                         nullptr, nullptr);
                                  },
                                  RUSAGE_SELF));
        if (!c.ok) {
            run.error = c.error;
            return run;
        }
        run.stored = c.storedBytes;
        run.imageBytes = c.imageBytes;
        // A new empty file as large as the disk, made outside the timing, so that each file
        // restore starts from the same state. The pipe restore below writes over the target as the
        // file restore left it.
        must(sh("rm -f " + target + " && truncate -s " + std::to_string(g_fsMiB + 2) + "M " +
                target),
             "target");
        obrix::disk::RestoreOptions restoreOptions;
        restoreOptions.threads = restoreThreads;
        obrix::disk::RestoreResult r;
        keepBest(run.restore, timeOnce(
                                  [&] {
                                      r = obrix::disk::restoreImageFile(
                                          image, target, restoreOptions, nullptr, nullptr);
                                  },
                                  RUSAGE_SELF));
        if (!r.ok) {
            run.error = r.error;
            return run;
        }
        // As a client gets it: from a pipe, fed by a thread of this process.
        keepBest(
            run.pipeRestore,
            timeOnce([&] { r = restoreFromPipe(image, target, restoreOptions); }, RUSAGE_SELF));
        if (!r.ok) {
            run.error = r.error;
            return run;
        }
    }
    return run;
}

void BM_DiskVersusPeers(benchmark::State& state) {
    const FsKind& kind = kKinds[state.range(0)];
    if (!toolsPresent(state, kind.partclone))
        return;
    Fixture fx(kind);
    const std::string copy = (fx.dir / "copy.img").string();
    OursRun ours;
    Timed capPeer, resPeer;
    for (auto _ : state) {
        obrix::disk::CaptureOptions options;
        options.description = "bench";
        ours = runOurs(fx, options);
        if (!ours.error.empty()) {
            state.SkipWithError(ours.error.c_str());
            return;
        }
        for (int round = 0; round < g_rounds; ++round) {
            keepBest(capPeer, timeOnce([&] { fx.capturePeer(); }, RUSAGE_CHILDREN));
            // Removed untimed, so cp writes a new file each round. The sync belongs to the timed
            // part: without it the figure could be mostly a copy into the page cache.
            must(sh("rm -f " + copy), "rm");
            keepBest(
                resPeer,
                timeOnce(
                    [&] { must(sh("cp " + fx.fsImage + " " + copy + " && sync " + copy), "cp"); },
                    RUSAGE_CHILDREN));
        }
    }
    const double sizeOurs = double(ours.imageBytes),
                 sizeTheirs = double(fs::file_size(fx.peerImage));
    const double mib = double(ours.stored) / 1048576.0;
    state.counters["capture_MiBps"] = mib / ours.capture.wall;
    state.counters["restore_MiBps"] = mib / ours.restore.wall;
    // Each ratio is ours over the peer's, so lower is better: 1.5 s against 6.0 s gives 0.25,
    // inside the 0.30 goal for capture wall time. The goals are only printed; missing one fails
    // nothing.
    state.counters["size_ratio"] = sizeOurs / sizeTheirs;
    state.counters["capture_cpu_ratio"] = ours.capture.cpu / capPeer.cpu;
    state.counters["capture_wall_ratio"] = ours.capture.wall / capPeer.wall;
    state.counters["restore_wall_ratio"] = ours.restore.wall / resPeer.wall;
    std::printf("%s of %llu MiB, %.1f MiB in use\n", kind.name,
                static_cast<unsigned long long>(g_fsMiB), mib);
    std::printf(
        "  image:   ours %.1f MiB, partclone | zstd -1 -T0 %.1f MiB: %.3fx (goal <= 1.00)\n",
        sizeOurs / 1048576.0, sizeTheirs / 1048576.0, sizeOurs / sizeTheirs);
    std::printf("  capture: ours %.2f s wall %.2f s CPU, partclone | zstd -1 -T0 %.2f s wall "
                "%.2f s CPU: CPU %.2fx (goal <= 1.00), wall %.2fx (goal <= 0.30)\n",
                ours.capture.wall, ours.capture.cpu, capPeer.wall, capPeer.cpu,
                ours.capture.cpu / capPeer.cpu, ours.capture.wall / capPeer.wall);
    std::printf("  restore: ours %.2f s wall %.2f s CPU, cp + sync of the partition %.2f s: "
                "%.2fx (goal <= 1.20)\n",
                ours.restore.wall, ours.restore.cpu, resPeer.wall,
                ours.restore.wall / resPeer.wall);
    std::printf("  restore from a pipe: ours %.2f s wall %.2f s CPU: %.2fx cp + sync\n",
                ours.pipeRestore.wall, ours.pipeRestore.cpu, ours.pipeRestore.wall / resPeer.wall);
    state.counters["pipe_restore_wall_ratio"] = ours.pipeRestore.wall / resPeer.wall;
}

// The data part's chunk size and level, each captured and restored on the
// same file system, against partclone | zstd -1 -T0's output.
void BM_DataPartChoices(benchmark::State& state) {
    const FsKind& kind = kKinds[state.range(0)];
    if (!toolsPresent(state, kind.partclone))
        return;
    Fixture fx(kind);
    struct Choice {
        std::uint32_t chunkBlocks;
        int level;
    };
    // Chunk sizes are in blocks of half a KiB, hence the division by 2 where they are shown: 128,
    // 512 and 2048 appear as 64K, 256K and 1024K.
    const Choice choices[] = {{128, 1}, {512, 1},  {2048, 1}, {2048, 2},
                              {512, 3}, {2048, 3}, {2048, 9}};
    for (auto _ : state) {
        fx.capturePeer();
        const double peer = double(fs::file_size(fx.peerImage));
        std::printf("%s of %llu MiB: chunk size and level of the data part\n"
                    "  %6s %5s %9s %11s %10s %11s %10s\n",
                    kind.name, static_cast<unsigned long long>(g_fsMiB), "chunk", "level", "size",
                    "capture", "cap CPU", "restore", "res CPU");
        for (const Choice& c : choices) {
            obrix::disk::CaptureOptions options;
            options.description = "bench";
            options.level = c.level;
            options.chunkBlocks = c.chunkBlocks;
            const OursRun r = runOurs(fx, options);
            if (!r.error.empty()) {
                state.SkipWithError(r.error.c_str());
                return;
            }
            std::printf("  %5uK %5d %8.3fx %9.2f s %8.2f s %9.2f s %8.2f s\n",
                        unsigned(c.chunkBlocks / 2), c.level, double(r.imageBytes) / peer,
                        r.capture.wall, r.capture.cpu, r.restore.wall, r.restore.cpu);
            state.counters["size_" + std::to_string(c.chunkBlocks / 2) + "K_l" +
                           std::to_string(c.level)] = double(r.imageBytes) / peer;
        }
    }
}

// What spreading capture and restore over threads costs in CPU time: the
// same work with one worker and with the machine's cores.
void BM_ThreadCost(benchmark::State& state) {
    const FsKind& kind = kKinds[state.range(0)];
    if (!toolsPresent(state, kind.partclone))
        return;
    Fixture fx(kind);
    for (auto _ : state) {
        obrix::disk::CaptureOptions one;
        one.description = "bench";
        one.threads = 1;
        obrix::disk::CaptureOptions all = one;
        all.threads = 0;
        // The declarators are evaluated in order, so the second run starts when the first has
        // ended. It has to, since both write ours.img and target.img in the fixture's directory.
        const OursRun a = runOurs(fx, one, 1), b = runOurs(fx, all, 0);
        if (!a.error.empty() || !b.error.empty()) {
            state.SkipWithError((a.error + b.error).c_str());
            return;
        }
        std::printf("%s: CPU with the machine's cores against one worker: capture %.2f s / "
                    "%.2f s = %.2fx (wall %.2f s / %.2f s), restore %.2f s / %.2f s = %.2fx "
                    "(wall %.2f s / %.2f s)\n",
                    kind.name, b.capture.cpu, a.capture.cpu, b.capture.cpu / a.capture.cpu,
                    b.capture.wall, a.capture.wall, b.restore.cpu, a.restore.cpu,
                    b.restore.cpu / a.restore.cpu, b.restore.wall, a.restore.wall);
        // A client keeps up with 1 Gbit/s (0.125 GB of image a second) on one
        // core when its restore needs at most 8 s of CPU per GB received.
        const double perGb = a.restore.cpu / (double(a.imageBytes) / 1e9);
        // GB means 10^9 bytes here: 1.5 s of CPU for an image of 250,000,000 bytes is 1.5 / 0.25 =
        // 6.00 s per GB, within the goal.
        std::printf("  restore with one worker: %.2f s CPU per GB of image received (goal <= "
                    "8.00 for 1 Gbit/s on one core)\n",
                    perGb);
        state.counters["capture_cpu_ratio"] = b.capture.cpu / a.capture.cpu;
        state.counters["restore_cpu_ratio"] = b.restore.cpu / a.restore.cpu;
        state.counters["restore_cpu_s_per_gb"] = perGb;
    }
}

BENCHMARK(BM_ThreadCost)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// DenseRange includes its upper end, hence the size less one: 0, 1 and 2. One iteration is enough
// because the body repeats its work g_rounds times.
BENCHMARK(BM_DiskVersusPeers)
    ->DenseRange(0, int(std::size(kKinds)) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_DataPartChoices)
    ->Arg(0)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

// The flag has to be read before Initialize, which takes the flags it knows out of argv, and the
// size and rounds must be settled before the benchmarks run; hence a main of its own.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* key = "--benchmark_min_time=";
        if (std::strncmp(a, key, std::strlen(key)) == 0 && std::atof(a + std::strlen(key)) < 0.5) {
            g_fsMiB = 64;
            g_rounds = 1;
        }
    }
    // Read last, so it overrides the quick pass's size but leaves its single round. Anything below
    // 64, or text that is no number and reads as 0, becomes 64.
    if (const char* mb = std::getenv("OBRIX_DISK_BENCH_MB"))
        g_fsMiB = std::max<std::uint64_t>(64, std::strtoull(mb, nullptr, 10));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
