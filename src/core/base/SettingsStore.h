#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrix {

// The per-user settings store: named sections holding integer and string
// values. Section names may be nested with a backslash ("Settings\Columns").
class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    virtual std::optional<std::string> readString(std::string_view section,
                                                  std::string_view name) const = 0;
    virtual std::optional<int> readInt(std::string_view section, std::string_view name) const = 0;
    virtual void writeString(std::string_view section, std::string_view name,
                             std::string_view value) = 0;
    virtual void writeInt(std::string_view section, std::string_view name, int value) = 0;
    virtual void remove(std::string_view section, std::string_view name) = 0;
    // The names of the values directly in `section`, in the store's order.
    virtual std::vector<std::string> valueNames(std::string_view section) const = 0;

    int readInt(std::string_view section, std::string_view name, int fallback) const {
        return readInt(section, name).value_or(fallback);
    }
    std::string readString(std::string_view section, std::string_view name,
                           std::string_view fallback) const {
        auto v = readString(section, name);
        return v ? *v : std::string(fallback);
    }
};

// A store held in memory, for tests and for runs that must not touch the
// user's settings.
class MemorySettingsStore final : public SettingsStore {
public:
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

private:
    using Key = std::pair<std::string, std::string>;
    std::map<Key, std::string, std::less<>> m_values;
};

// Parses an integer as the store keeps it: optional sign, decimal digits,
// nothing else.
std::optional<int> parseStoredInt(std::string_view text);

} // namespace obrix
