/*
 * Cuts the text of the queue index into lines. The other functions build on forEachRawIndexLine,
 * so raw and cut lines always agree in number and order, and indexLineText alone decides what a
 * line says.
 */
#include "queue/QueueIndex.h"

#include <algorithm>

namespace obrix {

// "a\r\nb" yields only "a", while "a\r\n\r\n" yields "a" and an empty line. After a CR at the very
// end `pos` passes the size, which ends the loop.
void forEachRawIndexLine(std::string_view text, const std::function<void(std::string_view)>& each) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t cr = text.find('\r', pos);
        if (cr == std::string_view::npos)
            break; // a last line without CR is not a line
        each(text.substr(pos, cr - pos));
        pos = cr + 2; // the LF after the CR is dropped
    }
}

std::vector<std::string> splitRawIndexLines(std::string_view text) {
    std::vector<std::string> lines;
    forEachRawIndexLine(text, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

std::string_view indexLineText(std::string_view raw) {
    std::string_view line = raw.substr(0, std::min(raw.size(), kMaxIndexLine));
    const std::size_t nul = line.find('\0');
    return nul == std::string_view::npos ? line : line.substr(0, nul);
}

void forEachIndexLine(std::string_view text, const std::function<void(std::string_view)>& each) {
    forEachRawIndexLine(text, [&](std::string_view raw) { each(indexLineText(raw)); });
}

std::vector<std::string> parseIndexLines(std::string_view text) {
    std::vector<std::string> lines;
    forEachIndexLine(text, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

} // namespace obrix
