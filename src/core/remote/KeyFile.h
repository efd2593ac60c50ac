#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace obrix {

// Who may own and change a key file the program reads.
enum class KeyFileAccess {
    // A secret: only its owner (this process's user) may read or write it.
    Private,
    // A public key: anyone may read it, but only its owner (this process's
    // user or root) may change it.
    Public,
};

// Writes `text` as the whole file, created with `mode` so that it is never
// readable by others, not even for a moment, and renamed over the target
// once it is on disk. The text is wiped from the process's own buffers by
// the caller.
bool writeKeyFileText(const std::filesystem::path& path, const std::string& text, unsigned mode,
                      std::string* error = nullptr);

// Reads a whole key file of at most `maxSize` bytes without following a
// symbolic link or blocking on something that is not a regular file, and
// refuses (with a reason) a file that another user owns or that others may
// read or change against `access`.
std::optional<std::string> readKeyFileText(const std::filesystem::path& path, std::size_t maxSize,
                                           KeyFileAccess access, std::string* error = nullptr);

// Lower-case hexadecimal digits of the bytes, and back; nothing for
// anything but exactly 2 * size digits.
std::string hexDigits(const unsigned char* bytes, std::size_t size);
bool parseHexDigits(std::string_view text, unsigned char* out, std::size_t size);

} // namespace obrix
