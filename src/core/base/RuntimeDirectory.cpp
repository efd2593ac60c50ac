/*
 * Finds a directory closed to other users by trying the given runtime directory first and then a
 * per-user name under the fallback base. Both candidates must pass isPrivateDirectory, the second
 * even when mkdir has just made it.
 */
#include "base/RuntimeDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace obrix {

// lstat makes a link fail S_ISDIR even if it leads to a good directory. The mask 077 covers group
// and others: 0700 passes, 0750 leaves 050 and fails.
bool isPrivateDirectory(const std::filesystem::path& dir, uid_t uid) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
           (st.st_mode & 077) == 0;
}

std::optional<std::filesystem::path>
privateRuntimeDirectory(const char* xdgRuntimeDir, const std::filesystem::path& fallbackBase,
                        uid_t uid) {
    // An unset, empty or unsuitable value is not an error; it leads on to the fallback.
    if (xdgRuntimeDir && *xdgRuntimeDir) {
        const std::filesystem::path xdg(xdgRuntimeDir);
        if (xdg.is_absolute() && isPrivateDirectory(xdg, uid))
            return xdg;
    }
    if (fallbackBase.empty() || !fallbackBase.is_absolute())
        return std::nullopt;
    const std::filesystem::path dir = fallbackBase / ("obrix-console-" + std::to_string(uid));
    // mkdir does not follow a link planted in the name; what is there already
    // is checked, never changed.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    if (!isPrivateDirectory(dir, uid))
        return std::nullopt;
    return dir;
}

std::optional<std::filesystem::path> privateRuntimeDirectory() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec)
        base = "/tmp";
    return privateRuntimeDirectory(std::getenv("XDG_RUNTIME_DIR"), base, ::geteuid());
}

} // namespace obrix
