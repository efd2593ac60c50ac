#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace obrix {

struct ToolOutput {
    int exitCode = -1; // -1: it did not start or was killed
    std::string out;
    std::string err;
};

// The program of that name on PATH or in /usr/sbin and /sbin, where the file
// system tools live and an ordinary user's PATH does not look.
std::optional<std::string> findTool(const std::string& name);

// Runs a tool from its words, never through a shell, feeding it nothing and
// collecting up to `maxOutput` bytes of each output stream (more fails it).
// Nothing, with the reason in `error`, when it cannot be run at all.
std::optional<ToolOutput> runTool(const std::vector<std::string>& argv, std::size_t maxOutput,
                                  std::string* error);

} // namespace obrix
