#pragma once

#include "disk/ByteChannel.h"
#include "disk/Progress.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace obrix::disk {

// Capture: a disk (block device or disk-image file) with an MBR partition
// table into an image file whose leading part the console reads and whose
// data part a restore reads as a stream (docs/image-format.md).

struct CaptureOptions {
    std::string description;       // the description text block, at most 511 bytes
    unsigned threads = 0;          // compression workers; 0 for the machine's cores (up to 8)
    int level = 1;                 // zstd's level for the data part: 1 (fast) to 19 (smallest)
    std::uint32_t chunkBlocks = 0; // blocks a chunk; 0 for the format's own (1 MiB)
    // An NTFS volume marked dirty is captured whole (its blocks as they
    // are, zero blocks skipped) instead of refused.
    bool wholeDirty = false;
};

struct CaptureResult {
    bool ok = false;
    std::string error;
    std::uint64_t storedBytes = 0; // disk bytes in the image
    std::uint64_t imageBytes = 0;  // bytes written
    // Chunks stored uncompressed because their compressed form did not
    // decode back to them (the image restores; it is only larger).
    std::uint64_t chunksFailedCheck = 0;
};

// Writes the image to `out`. `cancel`, when set by another thread or a
// signal handler, ends the capture with a failure at the next chunk.
CaptureResult captureDisk(const std::string& sourcePath, ByteSink& out,
                          const CaptureOptions& options, Progress* progress,
                          const std::atomic<bool>* cancel);

// Writes the image to a file: a temporary file beside it, renamed over it
// only when the capture succeeded and is on disk; on any failure or a
// cancel the temporary file is removed and an existing file is left as it
// was. "-" writes to the standard output.
CaptureResult captureDiskToFile(const std::string& sourcePath, const std::string& outputPath,
                                const CaptureOptions& options, Progress* progress,
                                const std::atomic<bool>* cancel);

} // namespace obrix::disk
