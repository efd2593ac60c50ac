/*
 * Maps pairs of section and name onto QSettings keys and converts text between UTF-8 and QString.
 * The constructors choose where the data is kept; reads, writes and removals then build their key
 * with keyOf, so they agree on where a value lies. Listing a section goes through groupOf, which
 * turns backslashes into slashes in the same way and so finds what the writes stored.
 */
#include "frontend/QtSettingsStore.h"

#include "base/SettingsKeys.h"

namespace obrix {

namespace {

// Sections nest with a backslash in the store's own names; QSettings nests
// groups with a slash.
QString keyOf(std::string_view section, std::string_view name) {
    QString s = QString::fromUtf8(section.data(), qsizetype(section.size()));
    // Section "A\B" with name "C" becomes "A/B/C"; the name itself is passed on unchanged.
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return s + QLatin1Char('/') + QString::fromUtf8(name.data(), qsizetype(name.size()));
}

QString groupOf(std::string_view section) {
    QString s = QString::fromUtf8(section.data(), qsizetype(section.size()));
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return s;
}

} // namespace

QtSettingsStore::QtSettingsStore()
    : m_settings(std::make_unique<QSettings>(
          QString::fromUtf8(settings::kCompany.data(), qsizetype(settings::kCompany.size())),
          QString::fromUtf8(settings::kApplication.data(),
                            qsizetype(settings::kApplication.size())))) {}

// Naming the format makes the path an INI file on every platform.
QtSettingsStore::QtSettingsStore(const QString& iniFile)
    : m_settings(std::make_unique<QSettings>(iniFile, QSettings::IniFormat)) {}

std::optional<std::string> QtSettingsStore::readString(std::string_view section,
                                                       std::string_view name) const {
    const QVariant v = m_settings->value(keyOf(section, name));
    // An absent key gives an invalid variant, which keeps it apart from a stored empty string.
    if (!v.isValid())
        return std::nullopt;
    return v.toString().toStdString();
}

std::optional<int> QtSettingsStore::readInt(std::string_view section,
                                            std::string_view name) const {
    const QVariant v = m_settings->value(keyOf(section, name));
    if (!v.isValid())
        return std::nullopt;
    bool ok = false;
    // An INI file gives numbers back as text, so they are parsed here; text such as "abc" clears
    // ok and reads as absent.
    const int i = v.toInt(&ok);
    return ok ? std::optional<int>(i) : std::nullopt;
}

void QtSettingsStore::writeString(std::string_view section, std::string_view name,
                                  std::string_view value) {
    m_settings->setValue(keyOf(section, name),
                         QString::fromUtf8(value.data(), qsizetype(value.size())));
}

void QtSettingsStore::writeInt(std::string_view section, std::string_view name, int value) {
    m_settings->setValue(keyOf(section, name), value);
}

void QtSettingsStore::remove(std::string_view section, std::string_view name) {
    m_settings->remove(keyOf(section, name));
}

std::vector<std::string> QtSettingsStore::valueNames(std::string_view section) const {
    // The group is a state of the shared QSettings object, even in this const method: without the
    // matching endGroup, later keys would be looked up inside this section.
    m_settings->beginGroup(groupOf(section));
    // Only values directly in the section are listed, not those of nested sections.
    const QStringList keys = m_settings->childKeys();
    m_settings->endGroup();
    std::vector<std::string> names;
    names.reserve(std::size_t(keys.size()));
    for (const QString& k : keys)
        names.push_back(k.toStdString());
    return names;
}

} // namespace obrix
