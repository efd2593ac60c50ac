#pragma once

#include <string_view>

namespace obrix {

// Asked (Yes/No/Cancel) before computers are deleted from a set.
inline constexpr std::string_view kDeleteComputersQuestion =
    "Are you sure you want to delete these selected items?";

} // namespace obrix
