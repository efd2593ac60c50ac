/*
 * Works out paths as text under a given style, either with drive letters and backslashes or with
 * plain slashes. Everything goes through one normal form: a path is made absolute against the
 * caller's current directory, split into root and rest, and joined again without empty, "." or
 * ".." parts. Relative paths and comparisons are then derived from two such forms, which is why
 * they can compare character by character.
 */
#include "document/PathStyle.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace obrix {

namespace {

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool isSep(const PathStyle& style, char c) {
    // Windows accepts either slash.
    return c == style.separator || (style.driveLetters && c == '/');
}

// The root of an absolute path ("C:\", "\\server\share\", "/") and the rest.
struct Split {
    std::string root;
    std::string_view rest;
};

// With drive letters, a path that does not start with two separators must start with its drive, as
// the first two characters are taken unchecked. The root comes back ending in a separator:
// "\\server\share\dir" gives "\\server\share\" and "dir".
Split splitRoot(const PathStyle& style, std::string_view p) {
    if (!style.driveLetters) {
        std::size_t i = 0;
        while (i < p.size() && p[i] == '/')
            ++i;
        return {"/", p.substr(i)};
    }
    if (p.size() >= 2 && isSep(style, p[0]) && isSep(style, p[1])) {
        // \\server\share
        std::size_t i = 2;
        std::string root = "\\\\";
        for (int part = 0; part < 2; ++part) {
            std::size_t start = i;
            while (i < p.size() && !isSep(style, p[i]))
                ++i;
            root.append(p.substr(start, i - start));
            root.push_back('\\');
            while (i < p.size() && isSep(style, p[i]))
                ++i;
        }
        return {root, p.substr(i)};
    }
    std::string root = std::string(p.substr(0, 2)) + "\\";
    std::size_t i = 2;
    while (i < p.size() && isSep(style, p[i]))
        ++i;
    return {root, p.substr(i)};
}

// A ".." at the root is dropped, so the result never climbs above it: "C:\" with "a\.\b\..\c"
// gives "C:\a\c". Only a bare root ends in a separator.
std::string joinNormalised(const PathStyle& style, const std::string& root, std::string_view rest) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i <= rest.size()) {
        std::size_t j = i;
        while (j < rest.size() && !isSep(style, rest[j]))
            ++j;
        std::string_view part = rest.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out = root;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k)
            out.push_back(style.separator);
        out.append(parts[k]);
    }
    return out;
}

} // namespace

bool PathStyle::equalChar(char a, char b) const {
    if (caseInsensitive)
        return lower(a) == lower(b);
    return a == b;
}

// A slash and a backslash count as different here, so both paths should be normalised first.
bool PathStyle::equal(std::string_view a, std::string_view b) const {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!equalChar(a[i], b[i]))
            return false;
    return true;
}

bool hasDrivePrefix(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// `currentDir` must be absolute itself, since it is only put in front of the path.
std::string absolutePathIn(const PathStyle& style, std::string_view path,
                           std::string_view currentDir) {
    std::string full;
    if (!style.driveLetters) {
        if (!path.empty() && path[0] == '/')
            full = path;
        else
            full = std::string(currentDir) + "/" + std::string(path);
    } else if (hasDrivePrefix(path)) {
        if (path.size() > 2 && isSep(style, path[2])) {
            full = path;
        } else if (hasDrivePrefix(currentDir) && style.equalChar(path[0], currentDir[0])) {
            // "C:name" is relative to the current directory of that drive.
            full = std::string(currentDir) + "\\" + std::string(path.substr(2));
        } else {
            // Only one current directory is known, so "D:name" seen from drive C starts at the
            // root of D.
            full = std::string(path.substr(0, 2)) + "\\" + std::string(path.substr(2));
        }
    } else if (path.size() >= 2 && isSep(style, path[0]) && isSep(style, path[1])) {
        full = path;
    } else if (!path.empty() && isSep(style, path[0])) {
        // A single leading separator keeps the current drive or share: "\dir" from "C:\work"
        // becomes "C:\dir".
        full = std::string(splitRoot(style, currentDir).root) + std::string(path.substr(1));
    } else {
        full = std::string(currentDir) + "\\" + std::string(path);
    }
    Split s = splitRoot(style, full);
    return joinNormalised(style, s.root, s.rest);
}

std::string MakeRelativePath(const PathStyle& style, std::string_view path,
                             std::string_view currentDir) {
    const std::string abs = absolutePathIn(style, path, currentDir);
    const std::string cwd = absolutePathIn(style, currentDir, currentDir);
    if (style.equal(abs, cwd))
        return ".";

    const std::size_t shorter = std::min(abs.size(), cwd.size());
    std::size_t common = 0;
    while (common < shorter && style.equalChar(abs[common], cwd[common]))
        ++common;
    // Paths on different drives share no first character, and no relative path can join them.
    if (common == 0)
        return abs;

    const std::string here = std::string(".") + style.separator;
    // The separator test stops "C:\work2" from passing as something below "C:\work".
    if (common == cwd.size() && abs.size() > common && abs[common] == style.separator)
        return here + abs.substr(common + 1);

    // Back to just after the last separator of the common part.
    const std::size_t lastSep = abs.rfind(style.separator, common - 1);
    if (lastSep == std::string::npos)
        return abs;
    // Cutting at a separator keeps half-matched names whole: from "C:\work1" to "C:\work2\f" the
    // common text is "C:\work", the cut falls after "C:\", and the result is "..\work2\f".
    const std::size_t cut = lastSep + 1;
    const std::string_view below = std::string_view(cwd).substr(std::min(cut, cwd.size()));
    std::size_t levels = 0;
    if (!below.empty()) {
        levels = 1;
        for (char c : below)
            if (c == style.separator)
                ++levels;
    }
    std::string out;
    // Nothing is left below the cut only when the current directory is a root, which already ends
    // in a separator and so missed the shortcut above.
    if (levels == 0)
        out = here;
    for (std::size_t i = 0; i < levels; ++i) {
        out += "..";
        out.push_back(style.separator);
    }
    return out + abs.substr(cut);
}

// An empty name matches nothing, not even another empty one. Without drive letters the file system
// decides, so links to one file count as the same; if it reports an error, as when neither file
// exists, the normalised texts are compared instead.
bool namesSameFile(const PathStyle& style, std::string_view a, std::string_view b,
                   std::string_view currentDir) {
    if (a.empty() || b.empty())
        return false;
    const std::string absA = absolutePathIn(style, a, currentDir);
    const std::string absB = absolutePathIn(style, b, currentDir);
    if (!style.driveLetters) {
        std::error_code ec;
        const bool same = std::filesystem::equivalent(absA, absB, ec);
        if (!ec)
            return same;
    }
    return style.equal(absA, absB);
}

} // namespace obrix
