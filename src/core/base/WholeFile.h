#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace obrix {

// Reads a whole file through the retrying open. Fails (with a reason in
// `error`) when it cannot be opened or read, is not a regular file, or is
// larger than `maxSize`.
std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::size_t maxSize,
                                         std::string* error = nullptr);
// The same into `data`, whose storage is reused: readers of many files keep
// one buffer instead of a fresh one per file.
bool readWholeFileInto(const std::filesystem::path& path, std::size_t maxSize, std::string& data,
                       std::string* error = nullptr);

// Replaces a file whole: the bytes go to a temporary file in the same
// directory, which is flushed, synced and renamed over the target. A crash,
// a full disk or a failed write leaves the previous content as it was.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::string* error = nullptr);

} // namespace obrix
