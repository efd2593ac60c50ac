#pragma once

#include "image/ImageInfo.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace obrix::master {

// The master sends only image files below the directories the
// administrator gave it (the data directory by default): a job file names
// its image, and whoever can write the queue must not make the master
// multicast any other file it can read.
//
// Opens `file` (absolute, or relative to the data directory before this
// call) for reading when it lies below one of `dirs`, without following any
// link on the way from that directory down (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS, or a walk with O_NOFOLLOW where the kernel has no
// openat2), and only when it is a regular file. -1 with the reason, which
// names the file, otherwise.
int openImageBeneath(const std::filesystem::path& file,
                     const std::vector<std::filesystem::path>& dirs, std::string* why);

// The walk that stands in where the kernel has no openat2: one component
// at a time below `dirFd`, none of them a link or "..". Exposed for the tests.
int openBeneathByWalk(int dirFd, const std::filesystem::path& relative);

// Whether the open file is an image with a data part (its leading part and
// data header read as a restore reads them); the descriptor is back at the
// start afterwards. The image's partitions go to `info`.
bool readImageLeadingPart(int fd, const std::filesystem::path& file, ImageInfo& info,
                          std::string* why);

} // namespace obrix::master
