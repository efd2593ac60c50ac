#pragma once

#include <QUrl>

#include <string_view>

namespace obrix {

class SettingsStore;

inline constexpr std::string_view kBrowserFailedText = "Error launching your Internet web browser";

// The web pages of the three web commands. The addresses are settings
// ("Settings" section: "HomePageUrl", "SupportPageUrl", "FaqPageUrl") with
// built-in defaults.
QUrl webPageUrl(int commandId, const SettingsStore* settings);

} // namespace obrix
