/*
 * Keeps settings in a map from section and name to text. Integers are stored as their decimal text
 * and parsed on reading, so a number can also be read as a string, and text that is no number
 * reads as an absent integer.
 */
#include "base/SettingsStore.h"

#include <charconv>

namespace obrix {

std::optional<int> parseStoredInt(std::string_view text) {
    int value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+')
        ++first;
    // from_chars takes a minus but no plus, hence the skip above. "+12" gives 12; "12x" is refused
    // because parsing stops before the end, and a number too large for int because `ec` is set.
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last || first == last)
        return std::nullopt;
    return value;
}

std::optional<std::string> MemorySettingsStore::readString(std::string_view section,
                                                           std::string_view name) const {
    auto it = m_values.find(Key(section, name));
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

std::optional<int> MemorySettingsStore::readInt(std::string_view section,
                                                std::string_view name) const {
    auto s = readString(section, name);
    return s ? parseStoredInt(*s) : std::nullopt;
}

void MemorySettingsStore::writeString(std::string_view section, std::string_view name,
                                      std::string_view value) {
    m_values[Key(section, name)] = std::string(value);
}

void MemorySettingsStore::writeInt(std::string_view section, std::string_view name, int value) {
    writeString(section, name, std::to_string(value));
}

void MemorySettingsStore::remove(std::string_view section, std::string_view name) {
    auto it = m_values.find(Key(section, name));
    if (it != m_values.end())
        m_values.erase(it);
}

std::vector<std::string> MemorySettingsStore::valueNames(std::string_view section) const {
    std::vector<std::string> names;
    // The map is ordered by section and then name, so the names come out sorted, not in the order
    // written.
    for (const auto& [key, value] : m_values)
        if (key.first == section)
            names.push_back(key.second);
    return names;
}

} // namespace obrix
