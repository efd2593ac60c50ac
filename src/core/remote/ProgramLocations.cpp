/*
 * Derives the paths of an installation's console, helper and password file from the path of one of
 * its programs. Each lookup first strips the known directory to get the root, then appends a fixed
 * relative path, and an empty root yields an empty path. The work is on path text alone; the file
 * system is not consulted.
 */
#include "remote/ProgramLocations.h"

#include <vector>

#ifndef OBRIX_PROGRAM_DIR
#define OBRIX_PROGRAM_DIR "bin"
#endif
#ifndef OBRIX_HELPER_DIR
#define OBRIX_HELPER_DIR "libexec/obrix"
#endif

namespace obrix {

namespace fs = std::filesystem;

namespace {

// The root above `file` when its directory ends in `dir` (relative, one or
// more components); empty otherwise.
fs::path rootAbove(const fs::path& file, const fs::path& dir) {
    // A relative path does not tell where the installation lies, so it has no root.
    if (!file.is_absolute())
        return {};
    fs::path at = file.lexically_normal().parent_path();
    std::vector<fs::path> parts(dir.begin(), dir.end());
    // Matches from the last component upwards: /opt/x/libexec/obrix/zqhelper with libexec/obrix
    // drops obrix, then libexec, and leaves /opt/x.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (at.filename() != *it)
            return {};
        at = at.parent_path();
    }
    return at;
}

} // namespace

fs::path installRootOfProgram(const fs::path& program) {
    return rootAbove(program, OBRIX_PROGRAM_DIR);
}

fs::path installRootOfHelper(const fs::path& helper) {
    return rootAbove(helper, OBRIX_HELPER_DIR);
}

fs::path consoleProgramFor(const fs::path& program) {
    const fs::path root = installRootOfProgram(program);
    if (root.empty())
        return {};
    return root / OBRIX_PROGRAM_DIR / kConsoleProgramName;
}

fs::path helperProgramFor(const fs::path& program) {
    const fs::path root = installRootOfProgram(program);
    if (root.empty())
        return {};
    return root / OBRIX_HELPER_DIR / kHelperProgramFileName;
}

namespace {

bool isSystemInstallation(const fs::path& root) {
    // Only /usr itself counts; a root of /usr/local is treated as a private installation.
    return root == "/usr";
}

} // namespace

fs::path consolePasswordFileFor(const fs::path& console) {
    const fs::path root = installRootOfProgram(console);
    if (root.empty())
        return {};
    if (isSystemInstallation(root))
        return fs::path(kSystemPasswordFile);
    return root / "var/lib/obrix/console-password";
}

bool passwordAreaInProgramFile(const fs::path& console) {
    return !isSystemInstallation(installRootOfProgram(console));
}

fs::path consoleProgramForHelper(const fs::path& helper) {
    const fs::path root = installRootOfHelper(helper);
    if (root.empty())
        return {};
    return root / OBRIX_PROGRAM_DIR / kConsoleProgramName;
}

} // namespace obrix
