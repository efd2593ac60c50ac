/*
 * Turns queue texts into native paths and makes up names for new files. queueFilePath checks a
 * text and refuses what does not lie directly in the queue directory; nativeQueueText only
 * converts, so it is no substitute for text read from a file.
 */
#include "queue/QueuePaths.h"

#include "base/FixedText.h"

#include <cstdio>
#include <system_error>

namespace obrix {

std::filesystem::path queueDirectory(const std::filesystem::path& dataDir) {
    return dataDir / kQueueDirName;
}

std::filesystem::path indexPath(const std::filesystem::path& dataDir) {
    return queueDirectory(dataDir) / kIndexName;
}

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

} // namespace

std::optional<std::filesystem::path> queueFilePath(const std::filesystem::path& dataDir,
                                                   std::string_view text) {
    const std::size_t sep = text.find_first_of("\\/");
    if (sep == std::string_view::npos)
        return std::nullopt;
    const std::string_view dir = text.substr(0, sep);
    std::string_view name = text.substr(sep + 1);
    // "jobqueue\\name" and "jobqueue\\\\name" read alike, as on the master's side.
    while (!name.empty() && isSeparator(name.front()))
        name.remove_prefix(1);
    // "JOBQUEUE/a.zqj" passes, and "jobqueue\sub\a.zqj" does not. A NUL is refused because system
    // calls would end the path there and open another name.
    if (!equalsNoCase(dir, kQueueDirName) || name.empty() || name == "." || name == ".." ||
        name.find_first_of("\\/") != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return std::nullopt;
    return queueDirectory(dataDir) / std::string(name);
}

bool hasExtension(std::string_view fileName, std::string_view extension) {
    // At least one character must stand before the dot: for "zqj", "a.zqj" passes and ".zqj" does
    // not.
    if (fileName.size() < extension.size() + 2)
        return false;
    const std::size_t dot = fileName.size() - extension.size() - 1;
    return fileName[dot] == '.' && equalsNoCase(fileName.substr(dot + 1), extension);
}

std::string uniqueFileNameCandidate(const Uid& uid, std::string_view directory,
                                    std::string_view extension, std::uint32_t k) {
    // The shift drops the upper 16 bits of the seconds. With seconds 0x12341C0D and 500
    // milliseconds (0x1F4), candidate 1 is 1C0D01F4 and candidate 2 is 1C0D03E8; with 0
    // milliseconds candidate 1 is 1C0D0001. Sums past 32 bits wrap, so there are always eight
    // digits.
    const std::uint32_t base = uid.seconds << 16;
    const std::uint32_t step = uid.millis ? uid.millis : 1;
    const std::uint32_t number = base + k * step;
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", number);
    std::string name(directory);
    name += digits;
    name += '.';
    name += extension;
    return name;
}

std::filesystem::path nativeQueueText(const std::filesystem::path& dataDir, std::string_view name) {
    std::string native(name);
    for (char& c : native)
        if (c == '\\')
            c = '/';
    return dataDir.empty() ? std::filesystem::path(native) : dataDir / native;
}

std::string MakeUniqueFileName(const Uid& uid, std::string_view directory,
                               std::string_view extension, const std::filesystem::path& dataDir) {
    // Far more candidates than a queue directory ever holds files.
    for (std::uint32_t k = 1; k <= kMaxNameCandidates; ++k) {
        std::string name = uniqueFileNameCandidate(uid, directory, extension, k);
        std::error_code ec;
        // Links are not followed, so a dangling link still counts as a taken name.
        const auto st = std::filesystem::symlink_status(nativeQueueText(dataDir, name), ec);
        if (st.type() == std::filesystem::file_type::not_found)
            return name;
    }
    return {};
}

} // namespace obrix
