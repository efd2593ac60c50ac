#pragma once

#include "personalise/ComputerSettings.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace obrix {

namespace answer_file {
// Larger answer files found in an image are refused, not parsed.
inline constexpr std::size_t kMaxSize = 1 << 20;
inline constexpr std::string_view kDefaultInterface = "Ethernet";
} // namespace answer_file

// Why Windows would refuse a value (computer name, workgroup, domain,
// product key, TCP/IP), or nothing when all can be written.
std::optional<std::string> windowsSettingsProblem(const ComputerSettings& settings);

// The answer file with the computer's settings: `existing` (an answer file
// found in the image) with only the named settings set in it, everything
// else kept, or a new one. Components are written for `architecture`
// ("amd64", "x86", "arm64"). Nothing, with the reason in `error`, when the
// existing file is not a well-formed answer file.
std::optional<std::string> mergeAnswerFile(std::optional<std::string_view> existing,
                                           const ComputerSettings& settings,
                                           std::string_view architecture, std::string* error);

} // namespace obrix
