#pragma once

#include "model/Uid.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace obrix {

// The queue directory and its index as the master program names them. Texts
// that the master reads (index lines, a job's szFile) keep the backslash;
// they become native paths only when a file is opened.
inline constexpr std::string_view kQueueDir = "jobqueue\\";
inline constexpr std::string_view kQueueDirName = "jobqueue";
inline constexpr std::string_view kIndexName = "jobqueue.zqd";
inline constexpr std::string_view kJobExtension = "zqj";
inline constexpr std::string_view kStatusExtension = "zst";

// The native queue directory under a data directory.
std::filesystem::path queueDirectory(const std::filesystem::path& dataDir);
// The native path of the queue index under a data directory.
std::filesystem::path indexPath(const std::filesystem::path& dataDir);

// The native file that a queue text such as "jobqueue\1C0D01F4.zqj" names.
// Only names of plain files directly inside the queue directory are
// accepted: the text comes from a shared file, and a line such as
// "..\..\home\x" or "/etc/passwd" must never make the console read or
// replace a file elsewhere.
std::optional<std::filesystem::path> queueFilePath(const std::filesystem::path& dataDir,
                                                   std::string_view text);

// True when a file name ends in "." and the extension (letter case ignored,
// as the master's directory search does).
bool hasExtension(std::string_view fileName, std::string_view extension);

// A name for a new job or status file: the directory text, eight upper-case
// hexadecimal digits made from the uid, ".", the extension. The first
// candidate is (seconds << 16) + milliseconds; each further one adds the
// milliseconds again (or 1 when they are 0, so that the search moves on).
// The first candidate that names no existing file or directory under
// `dataDir` is returned; empty when none is free.
std::string MakeUniqueFileName(const Uid& uid, std::string_view directory,
                               std::string_view extension,
                               const std::filesystem::path& dataDir = {});
// The k-th candidate (from 1) of the rule above; kMaxNameCandidates in all.
std::string uniqueFileNameCandidate(const Uid& uid, std::string_view directory,
                                    std::string_view extension, std::uint32_t k);
inline constexpr std::uint32_t kMaxNameCandidates = 1u << 20;
// The native path of a queue text under a data directory, backslashes
// turned into separators.
std::filesystem::path nativeQueueText(const std::filesystem::path& dataDir, std::string_view name);

} // namespace obrix
