#pragma once

#include "personalise/PartitionLocation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct struct_ext2_filsys;

namespace obrix {

// An ext2/3/4 file system opened in place through libext2fs, with paths
// relative to its root. Nothing reaches the disk before `close()`.
class Ext4Volume {
public:
    Ext4Volume() = default;
    ~Ext4Volume();
    Ext4Volume(const Ext4Volume&) = delete;
    Ext4Volume& operator=(const Ext4Volume&) = delete;

    // False, with the reason in `error`, when there is no such file system
    // or it cannot be opened as asked.
    bool open(const PartitionLocation& partition, bool writable, std::string* error);
    // Writes everything out and closes; false with the reason when that fails.
    bool close(std::string* error);

    // Why the file system must not be written (marked read-only, journal
    // not replayed, features this library cannot write), or nothing.
    std::optional<std::string> writeProblem() const;
    std::uint64_t freeBlocks() const;
    std::uint64_t freeInodes() const;
    std::uint32_t blockSize() const;

    enum class Kind { Missing, File, Directory, Link, Other };
    // What a path names, not following a link at its end.
    Kind kind(const std::string& path) const;
    // The content of a regular file (a link at the end is followed inside
    // the file system), or nothing.
    std::optional<std::string> read(const std::string& path, std::size_t maxSize) const;
    std::vector<std::string> list(const std::string& dir) const;

    // Sets a file's content: rewritten in place (keeping its owner and mode)
    // when it is a regular file, made with `mode` otherwise; a link there is
    // replaced by the file. Its directory must exist.
    bool write(const std::string& path, const std::string& data, unsigned mode, std::string* error);
    bool remove(const std::string& path, std::string* error);
    bool makeDirectory(const std::string& path, std::string* error);
    // A symbolic link at `path` (its directory must exist) to `target`.
    bool makeLink(const std::string& path, const std::string& target, std::string* error);

private:
    struct_ext2_filsys* m_fs = nullptr;
};

} // namespace obrix
