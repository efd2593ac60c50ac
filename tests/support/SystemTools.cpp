/*
 * Runs shell commands for the tests with a search path widened by the system folders, and names
 * the programs that this path does not reach. One list of folders serves both uses and is built
 * afresh from the environment at each call, so a change of PATH during a test takes effect at the
 * next call. The commands go through the shell, with an assignment of the path in front of them.
 */
#include "support/SystemTools.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace obrix::test {
namespace {

// The folders of the user's PATH, then the system folders that it lacks.
std::vector<std::string> systemToolFolders() {
    const char* own = std::getenv("PATH");
    const std::string path = own && *own ? own : "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> folders;
    // The loop runs up to and including the size so that a last empty entry is kept: "a:" gives
    // "a" and then "", found at position 2.
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t end = std::min(path.find(':', at), path.size());
        folders.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    for (const char* dir : {"/usr/local/sbin", "/usr/sbin", "/sbin"})
        if (std::find(folders.begin(), folders.end(), dir) == folders.end())
            folders.emplace_back(dir);
    return folders;
}

std::string withSystemToolPath(const std::string& command) {
    std::string path;
    for (const std::string& folder : systemToolFolders())
        path.append(path.empty() ? "" : ":").append(folder);
    // The export hands the path on to the programs that the command starts.
    return "PATH='" + path + "'; export PATH; " + command;
}

} // namespace

int runWithSystemTools(const std::string& command) {
    return std::system(withSystemToolPath(command).c_str());
}

std::string outputWithSystemTools(const std::string& command, int* status) {
    std::string out;
    if (FILE* p = ::popen(withSystemToolPath(command).c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        // A command ended by a signal has no exit code and gives -1, as a failed popen does.
        const int raw = ::pclose(p);
        if (status)
            *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    } else if (status) {
        *status = -1;
    }
    return out;
}

std::string missingSystemTools(std::initializer_list<std::string_view> names) {
    const std::vector<std::string> folders = systemToolFolders();
    std::string missing;
    for (std::string_view name : names) {
        // Empty entries are passed over, as they name no folder.
        const bool found = std::any_of(folders.begin(), folders.end(), [&](const std::string& f) {
            return !f.empty() && ::access((std::filesystem::path(f) / name).c_str(), X_OK) == 0;
        });
        if (!found)
            missing.append(missing.empty() ? "" : " ").append(name);
    }
    return missing;
}

} // namespace obrix::test
