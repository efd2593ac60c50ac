#pragma once

#include "disk/DiskFile.h"

#include <cstdint>
#include <string>

namespace obrix::disk {

// A sparse file of a given size in the temporary directory, for a tool that
// works on a whole file (ntfsresize, resize2fs); readable by its owner only, removed
// when this goes.
class ScratchFile {
public:
    ScratchFile() = default;
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    bool create(std::uint64_t bytes, std::string* error);
    bool writeAt(const void* data, std::uint64_t n, std::uint64_t offset, std::string* error);
    bool sync(std::string* error);
    bool truncate(std::uint64_t bytes, std::string* error);
    // Copies the first `bytes` to `disk` at `offset`, the file's holes
    // skipped (what they cover is free space of the file system), or with
    // `zeroHoles` made zeros there (DiskFile::zeroRange).
    bool copyTo(DiskFile& disk, std::uint64_t offset, std::uint64_t bytes, std::string* error,
                bool zeroHoles = false);
    const std::string& path() const { return m_path; }

private:
    int m_fd = -1;
    std::string m_path;
};

} // namespace obrix::disk
