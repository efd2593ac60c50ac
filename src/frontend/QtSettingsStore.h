#pragma once

#include "base/SettingsStore.h"

#include <QSettings>
#include <QString>

#include <memory>

namespace obrix {

// The settings store of the desktop program and the command line: QSettings
// under the company "Zentavi" and the application "Obrix Management
// Console" (an INI file under ~/.config on Linux, the registry on Windows).
class QtSettingsStore final : public SettingsStore {
public:
    QtSettingsStore();
    // A store over a given INI file, for tests and for -C runs that keep
    // their settings apart.
    explicit QtSettingsStore(const QString& iniFile);

    using SettingsStore::readInt;
    using SettingsStore::readString;
    std::optional<std::string> readString(std::string_view section,
                                          std::string_view name) const override;
    std::optional<int> readInt(std::string_view section, std::string_view name) const override;
    void writeString(std::string_view section, std::string_view name,
                     std::string_view value) override;
    void writeInt(std::string_view section, std::string_view name, int value) override;
    void remove(std::string_view section, std::string_view name) override;
    std::vector<std::string> valueNames(std::string_view section) const override;

    void sync() { m_settings->sync(); }
    QSettings& settings() { return *m_settings; }

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace obrix
