/*
 * Loads the recent command lines from numbered settings values and writes them back with the
 * latest choice in front. Reading skips empty values and so closes gaps, which means a position in
 * the returned list need not equal the number in the value's name.
 */
#include "remote/RecentCommands.h"

#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"

#include <algorithm>

namespace obrix {

namespace {

std::string valueName(std::size_t i) {
    return "Cmd" + std::to_string(i);
}

} // namespace

std::vector<std::string> readRecentCommands(const SettingsStore& settings) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kRecentCommandCount; ++i) {
        auto v = settings.readString(settings::kSectionExecuteCommands, valueName(i), "");
        if (!v.empty())
            out.push_back(std::move(v));
    }
    return out;
}

void rewriteRecentCommands(SettingsStore& settings, std::span<const std::string> entries,
                           std::optional<std::size_t> selected, std::string_view accepted) {
    const std::size_t m = std::min(entries.size(), kRecentCommandCount);
    // An index beyond the counted entries is treated like no selection.
    const std::size_t picked = selected.value_or(m); // m: none picked
    std::string first = picked < m ? entries[picked] : std::string(accepted);
    // Advances only on a write, so an empty first text leaves Cmd0 to the next entry. With entries
    // A, B, C and B picked, the result is B, A, C.
    std::size_t k = 0;
    if (!first.empty())
        settings.writeString(settings::kSectionExecuteCommands, valueName(k++), first);
    for (std::size_t i = 0; i < m; ++i) {
        if (i != picked)
            settings.writeString(settings::kSectionExecuteCommands, valueName(k++), entries[i]);
    }
}

} // namespace obrix
