#pragma once

#include <optional>
#include <string>
#include <vector>

namespace obrix::disk {

// Debian's file-system tools (resize2fs, e2fsck, ntfsresize), run without a
// shell: the program is looked up in /usr/sbin, /sbin, /usr/bin and /bin
// (an ordinary user's PATH lacks the first two), its arguments passed as
// they are, its standard input /dev/null.

// The absolute path of a tool, or nothing when it is not installed.
std::optional<std::string> findSystemTool(const std::string& name);

struct ToolResult {
    bool started = false;
    int exitCode = -1;  // -1 when it did not exit normally
    std::string output; // standard output and error together
};

// Runs the tool (argv[0] is its name) to its end. `inheritFd`, when not -1,
// is given to the child as its descriptor 3 (for "/dev/fd/3" paths).
ToolResult runSystemTool(const std::vector<std::string>& argv, int inheritFd = -1);

} // namespace obrix::disk
