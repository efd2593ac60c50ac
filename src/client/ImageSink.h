#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace obrix::client {

struct SinkResult {
    bool ok = false;
    std::uint64_t bytes = 0; // taken from the stream
    std::string error;       // why, when not ok
};

// Where the received image stream goes: read from `fd` until its end and
// put onto `target` (the computer's disk). The stream is never stored
// whole. The restore of images plugs in here.
class ImageSink {
public:
    virtual ~ImageSink() = default;
    virtual SinkResult restore(int fd, const std::filesystem::path& target) = 0;
};

// Writes the stream onto the target as it comes, from its first byte; a
// regular file or block device that exists already (its size is the disk's
// size, so it is neither created nor cut). A stand-in until the restore
// takes its place.
class RawImageSink final : public ImageSink {
public:
    SinkResult restore(int fd, const std::filesystem::path& target) override;
};

// The size of a disk: a block device's size, or a regular file's length.
std::uint64_t diskSize(const std::filesystem::path& target, std::string* error);

} // namespace obrix::client
