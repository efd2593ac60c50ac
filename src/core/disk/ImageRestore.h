#pragma once

#include "disk/ByteChannel.h"
#include "disk/Progress.h"
#include "disk/RestoredPartition.h"
#include "model/ImageRef.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace obrix::disk {

// Restore: an image stream, read front to back without seeking (a file, a
// pipe, a network receiver), onto a target disk (block device or disk-image
// file).
//
// Everything that can be refused is refused before the first write: an image
// this program cannot restore, a target too small, a plan the image cannot
// meet. The data is then written, each FAT file system rebuilt for its new
// size, and the partition table written last, after the whole-image digest
// has been checked and the data synced. When anything fails after the first
// write, the target's partition table is invalidated, so that a damaged disk
// never passes for a restored one.

struct RestoreOptions {
    // A set's image reference: its partition plan decides each partition's
    // size on this target. Null keeps the captured sizes and places.
    const CImageRef* plan = nullptr;
    unsigned threads = 0; // decompression workers; 0 for the machine's cores (up to 8)
};

struct RestoreResult {
    bool ok = false;
    bool targetTouched = false;    // something was written
    bool tableInvalidated = false; // on failure: the target's table was cleared
    std::string error;
    std::vector<std::string> notices;
    std::uint64_t bytesRead = 0;    // of the stream
    std::uint64_t bytesWritten = 0; // disk data
    // On success: where each partition now lies on the target.
    std::vector<RestoredPartition> partitions;
};

RestoreResult restoreImage(ByteSource& image, const std::string& targetPath,
                           const RestoreOptions& options, Progress* progress,
                           const std::atomic<bool>* cancel);

// From a file, or the standard input for "-".
RestoreResult restoreImageFile(const std::string& imagePath, const std::string& targetPath,
                               const RestoreOptions& options, Progress* progress,
                               const std::atomic<bool>* cancel);

} // namespace obrix::disk
