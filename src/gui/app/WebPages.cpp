/*
 * Maps a web command to the address to open: the setting if there is one, else the built-in
 * default. An unknown command gives an empty QUrl, which the caller has to expect.
 */
#include "app/WebPages.h"

#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "resources/ResourceIds.h"

namespace obrix {

QUrl webPageUrl(int commandId, const SettingsStore* settings) {
    std::string_view name;
    std::string_view fallback;
    switch (commandId) {
    case res::ID_WEB_HOME_PAGE:
        name = "HomePageUrl";
        fallback = "https://www.zentavi.example/obrix/";
        break;
    case res::ID_WEB_SUPPORT:
        name = "SupportPageUrl";
        fallback = "https://www.zentavi.example/obrix/support/";
        break;
    case res::ID_WEB_FAQ:
        name = "FaqPageUrl";
        fallback = "https://www.zentavi.example/obrix/faq/";
        break;
    default:
        return {};
    }
    // Without a settings store the default is used directly.
    const std::string text = settings ? settings->readString(settings::kSectionSettings, name,
                                                             fallback)
                                      : std::string(fallback);
    const QUrl url(QString::fromStdString(text));
    // Only web addresses: a setting must not make the console open a file
    // or run a program through the desktop's handlers.
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        return QUrl(QString::fromUtf8(fallback.data(), qsizetype(fallback.size())));
    return url;
}

} // namespace obrix
