#pragma once

#include <string_view>

namespace obrix::settings {

// Where the console keeps its settings: company key, application key and the
// sections and values with their defaults.
inline constexpr std::string_view kCompany = "Zentavi";
inline constexpr std::string_view kApplication = "Obrix Management Console";

inline constexpr std::string_view kSectionSettings = "Settings";
inline constexpr std::string_view kSectionRecentFiles = "Recent File List";
inline constexpr std::string_view kSectionLastSets = "LastSetsLoaded";
inline constexpr std::string_view kSectionColumns = "Settings\\Columns";
inline constexpr std::string_view kSectionExecuteCommands = "ExecuteCommands";
inline constexpr std::string_view kSectionRemote = "Remote";

struct IntSetting {
    std::string_view section;
    std::string_view name;
    int fallback;
};
struct StringSetting {
    std::string_view section;
    std::string_view name;
};

inline constexpr IntSetting kHorzSplitPos{kSectionSettings, "HorzSplitPos", 200};
inline constexpr IntSetting kVertSplitPos{kSectionSettings, "VertSplitPos", 200};
inline constexpr IntSetting kPreviewPages{kSectionSettings, "PreviewPages", 0};
inline constexpr StringSetting kAliasDialog{kSectionSettings, "AliasDialog"};
inline constexpr IntSetting kRemotePort{kSectionRemote, "Port", 34910};

// "File%d": numbered 1 to 4 in the recent-file list, from 0 in LastSetsLoaded.
inline constexpr int kRecentFileCount = 4;

} // namespace obrix::settings
