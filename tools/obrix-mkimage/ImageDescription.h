#pragma once

#include "image/ImageWriter.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace obrix::mkimage {

// Turns a JSON image description (see README.md) into an ImageSpec. Files
// named by "data" are read relative to baseDir. Throws std::runtime_error
// (or a JSON error) with a message that says what is wrong.
ImageSpec specFromJson(const nlohmann::json& j, const std::filesystem::path& baseDir);

} // namespace obrix::mkimage
