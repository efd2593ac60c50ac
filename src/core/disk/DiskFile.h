#pragma once

#include <cstdint>
#include <string>

namespace obrix::disk {

// A disk to read or write: a block device or a disk-image file, opened
// once. Offsets and lengths are in bytes; every transfer is whole or fails.
class DiskFile {
public:
    DiskFile() = default;
    ~DiskFile();
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    // Opens for reading, or for reading and writing. A regular file or a
    // block device; anything else is refused.
    bool open(const std::string& path, bool writable, std::string* error);
    void close();

    bool readAt(void* buffer, std::size_t n, std::uint64_t offset, std::string* error) const;
    bool writeAt(const void* data, std::size_t n, std::uint64_t offset, std::string* error);
    // Makes a range read as zeros: a hole in a file, a zero-out on a device,
    // written zeros where neither works.
    bool zeroRange(std::uint64_t offset, std::uint64_t n, std::string* error);
    bool sync(std::string* error);
    // Starts writing what was written so far to the disk, without waiting:
    // the sync at the end then finds less to do. A hint; errors show there.
    void startWriteback();

    std::uint64_t sizeBytes() const { return m_size; }
    bool isBlockDevice() const { return m_blockDevice; }
    int fd() const { return m_fd; }
    // Heads and sectors per track the device reports, or 255 and 63.
    unsigned heads() const { return m_heads; }
    unsigned sectorsPerTrack() const { return m_sectors; }

private:
    int m_fd = -1;
    std::uint64_t m_size = 0;
    bool m_blockDevice = false;
    unsigned m_heads = 255;
    unsigned m_sectors = 63;
    std::string m_path;
};

} // namespace obrix::disk
