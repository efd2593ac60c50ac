#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace obrix {

// Appends a key for `text` that sorts as people read names: without regard
// to case, and with each run of digits compared by its value, so that PC2
// comes before PC10. Keys compare bytewise. A run of digits becomes '0',
// the count of its digits without leading zeros and those digits: '0' keeps
// digits below letters as before, and the count puts a shorter number first.
inline void appendNaturalKey(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto ch = static_cast<unsigned char>(text[i]);
        if (!std::isdigit(ch)) {
            out.push_back(char(std::tolower(ch)));
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        std::size_t first = i;
        while (first + 1 < end && text[first] == '0')
            ++first;
        const std::size_t digits = std::min<std::size_t>(end - first, 255);
        out.push_back('0');
        out.push_back(char(digits));
        out.append(text.substr(first, digits));
        i = end;
    }
}

} // namespace obrix
