#pragma once

#include "disk/RestoredPartition.h"
#include "model/ImageRef.h"
#include "personalise/PartitionLocation.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace obrix::client {

// One partition of a restored disk: where it lies on the target, and what it holds.
struct SinkPartition {
    PartitionLocation location; // the target, with the partition's byte offset and size
    disk::RestoredPartition partition;
};

struct SinkResult {
    bool ok = false;
    std::uint64_t bytes = 0; // taken from the stream
    std::string error;       // why, when not ok
    // A restore of an image's partitions (not raw bytes), which a system
    // may then be personalised on.
    bool partitioned = false;
    // A restore's partitions, in the order they lie on the target; none
    // from a sink that writes no partitions of its own (raw) or on failure.
    std::vector<SinkPartition> partitions;
};

// Where the received image stream goes: read from `fd` until its end and
// put onto `target` (the computer's disk), sized by `plan` (the set's image
// reference; null keeps the captured sizes). The stream is never stored
// whole.
class ImageSink {
public:
    virtual ~ImageSink() = default;
    virtual SinkResult restore(int fd, const std::filesystem::path& target,
                               const CImageRef* plan) = 0;
    // The disk space a stream of `streamBytes` needs, where the sink can
    // tell before it starts; a restore finds out from the image itself.
    virtual std::optional<std::uint64_t> spaceNeeded(std::uint64_t /*streamBytes*/) const {
        return std::nullopt;
    }
};

// Restores the image onto the target: the partition table written for the
// plan, the used data, each file system fitted to its partition, the
// whole-image digest checked. On any failure the target is left with an
// invalidated partition table, never passing for a restored disk.
class DiskImageSink final : public ImageSink {
public:
    explicit DiskImageSink(const std::atomic<bool>& stop) : m_stop(stop) {}
    SinkResult restore(int fd, const std::filesystem::path& target, const CImageRef* plan) override;

private:
    const std::atomic<bool>& m_stop;
};

// Writes the stream onto the target as it comes, from its first byte, with
// no plan; a regular file or block device that exists already (its size is
// the disk's size, so it is neither created nor cut). For testing a
// transfer without a restorable image (obrix-client --raw).
class RawImageSink final : public ImageSink {
public:
    SinkResult restore(int fd, const std::filesystem::path& target, const CImageRef* plan) override;
    std::optional<std::uint64_t> spaceNeeded(std::uint64_t streamBytes) const override {
        return streamBytes;
    }
};

// The size of a disk: a block device's size, or a regular file's length.
std::uint64_t diskSize(const std::filesystem::path& target, std::string* error);

} // namespace obrix::client
