#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace obrix {

// The queue index (jobqueue.zqd): one line per job, each the job file's
// queue text ended by CR LF. The master reads and rewrites it too, so every
// reader and writer of ours goes through these functions and their limits.
//
// A line ends at a CR, whose following character (the LF) is dropped; a
// last line without CR is not a line. What a line says is cut at
// kMaxIndexLine characters and at a NUL; a rewrite keeps raw lines whole.
inline constexpr std::size_t kMaxIndexLine = 1023;
// Largest index file that is read.
inline constexpr std::size_t kMaxIndexSize = std::size_t(64) << 20;

// Each raw line (as split at CR, nothing cut), as a view into `text`.
void forEachRawIndexLine(std::string_view text, const std::function<void(std::string_view)>& line);
// The raw lines, each whole as written.
std::vector<std::string> splitRawIndexLines(std::string_view text);
// What a raw line says: cut at kMaxIndexLine characters and at a NUL.
std::string_view indexLineText(std::string_view raw);
// What each line says, handed to `line` as a view into `text` (no copy).
void forEachIndexLine(std::string_view text, const std::function<void(std::string_view)>& line);
// What the lines say, copied.
std::vector<std::string> parseIndexLines(std::string_view text);

// The index text for these lines, each ended by CR LF.
template <typename Range, typename Text>
std::string encodeIndexLines(const Range& items, Text&& textOf) {
    std::size_t size = 0;
    for (const auto& item : items)
        size += std::string_view(textOf(item)).size() + 2;
    std::string out;
    out.reserve(size);
    for (const auto& item : items) {
        out += std::string_view(textOf(item));
        out += "\r\n";
    }
    return out;
}
inline std::string encodeIndexLines(const std::vector<std::string>& lines) {
    return encodeIndexLines(lines, [](const std::string& l) -> const std::string& { return l; });
}

} // namespace obrix
