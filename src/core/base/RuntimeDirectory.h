#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace obrix {

// A directory only this user can enter, for the console's single-instance
// socket: the user's runtime directory when it is set and safe (absolute, a
// real directory, owned by the user, no access for others); otherwise
// `fallbackBase`/obrix-console-UID, made with mode 0700 when absent and used
// only when it is a real directory owned by the user without access for
// others. None when neither can be had, so that no other local user can take
// the socket's place first.
std::optional<std::filesystem::path>
privateRuntimeDirectory(const char* xdgRuntimeDir, const std::filesystem::path& fallbackBase,
                        uid_t uid);

// The same for this process: XDG_RUNTIME_DIR, the temporary directory, the
// effective uid.
std::optional<std::filesystem::path> privateRuntimeDirectory();

// Whether `dir` is a real directory (not a link) owned by `uid` that no one
// else may enter or change.
bool isPrivateDirectory(const std::filesystem::path& dir, uid_t uid);

} // namespace obrix
