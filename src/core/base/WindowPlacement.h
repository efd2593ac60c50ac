#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace obrix {

// A window's placement as stored in the settings: flags, show command and
// the restored rectangle in screen pixels, as "%u,%u,%d,%d,%d,%d".
struct WindowPlacement {
    std::uint32_t flags = 0;
    std::uint32_t showCmd = 1;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    static constexpr std::uint32_t kShowHide = 0;
    static constexpr std::uint32_t kShowNormal = 1;
    static constexpr std::uint32_t kShowMinimized = 2;
    static constexpr std::uint32_t kShowShow = 5;
    // Passed to format() to keep the placement's own show command.
    static constexpr std::uint32_t kKeepShowCmd = 0xFFFF;

    // All six numbers or nothing; a minimised window is restored as normal.
    static std::optional<WindowPlacement> parse(std::string_view text);
    std::string format(std::uint32_t forcedShowCmd = kKeepShowCmd) const;

    bool operator==(const WindowPlacement&) const = default;
};

} // namespace obrix
