#pragma once

#include <string>
#include <string_view>

namespace obrix {

// How the paths of one platform are spelt and compared. The path rules of
// the set collection are written once over this, so that the Windows forms
// the master program's data files use can be checked as they stand, while
// the native POSIX form is what runs here.
struct PathStyle {
    char separator = '/';
    bool caseInsensitive = false;
    // "C:" drive prefixes, and a path on another drive than the data files.
    bool driveLetters = false;

    static PathStyle windows() { return {'\\', true, true}; }
    static PathStyle posix() { return {'/', false, false}; }
    static PathStyle native() { return posix(); }

    bool equalChar(char a, char b) const;
    bool equal(std::string_view a, std::string_view b) const;
};

// The absolute, normalised form of `path` against `currentDir` (an absolute
// directory): "." and ".." resolved, doubled separators removed, never above
// the root.
std::string absolutePathIn(const PathStyle& style, std::string_view path,
                           std::string_view currentDir);

// The path relative to `currentDir`: "." for the directory itself, ".\" or
// "..\" forms where the two share a beginning, and the absolute path when
// they share nothing (another drive).
std::string MakeRelativePath(const PathStyle& style, std::string_view path,
                             std::string_view currentDir);

// Whether two paths name the same file. For Windows paths: the same
// absolute form, letter case aside. For POSIX paths: the same file on disk,
// or, where one does not exist, the same absolute form; files that differ in
// case are different files there.
bool namesSameFile(const PathStyle& style, std::string_view a, std::string_view b,
                   std::string_view currentDir);

// A Windows path that begins with a drive letter and colon.
bool hasDrivePrefix(std::string_view path);

} // namespace obrix
