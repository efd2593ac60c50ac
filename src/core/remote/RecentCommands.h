#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace obrix {

class SettingsStore;

// The command lines last sent with Execute, most recent first, kept as
// "ExecuteCommands"/"Cmd0", "Cmd1", ... in the settings store.
inline constexpr std::size_t kRecentCommandCount = 16;

// The non-empty values of Cmd0 to Cmd15, in that order: the entries the
// command dialog opens with.
std::vector<std::string> readRecentCommands(const SettingsStore& settings);

// The rewrite when the command dialog closes, after OK and Cancel alike.
// `entries` are the dialog's list (at most the first 16 count), `selected`
// the picked entry if any, `accepted` the text accepted with OK (empty after
// Cancel). The picked (or else accepted) text becomes Cmd0, the other entries
// follow in their order; values beyond the last one written stay as they are.
void rewriteRecentCommands(SettingsStore& settings, std::span<const std::string> entries,
                           std::optional<std::size_t> selected, std::string_view accepted);

} // namespace obrix
