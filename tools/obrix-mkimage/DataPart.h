#pragma once

#include "image/ImageWriter.h"

#include <nlohmann/json.hpp>

#include <string>

namespace obrix::mkimage {

// The whole image file with the data part a restore reads: the leading part
// of `layout` (compression type 2), then one section per segment whose
// description has "stored" extents, filled with a pattern that names the
// segment and block, and the digest. Throws std::runtime_error for extents
// that do not fit their segment.
std::string imageWithDataPart(const nlohmann::json& description, ImageSpec layout);

} // namespace obrix::mkimage
