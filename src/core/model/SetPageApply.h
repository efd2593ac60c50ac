#pragma once

#include "model/IpAddress.h"

#include <string_view>

namespace obrix {

class CSet;
struct CImageRef;

// What the set's property pages do to the set beyond copying their fields:
// the General page's change of image file and the TCP/IP page's template
// address. The desktop pages and the command line both call them.
namespace pageapply {

inline constexpr std::string_view kMsgImageNotValid =
    "This image file specified doesn't seem valid.\n\nWould you like to go back and check it "
    "again?";
inline constexpr std::string_view kMsgImageSettingsChanged =
    "Notice: The image file specified has changed\nand your current resizing settings are no "
    "longer\nvalid for this new image. You will need to update\nyour settings for this new "
    "image file.";

// A path other than the stored one (letter case aside) replaces it and
// empties the partition list, so that the next load plans the new image.
// True when the path changed.
bool takeImagePath(CImageRef& image, std::string_view path);

// Whether the reference's resize settings fit its image as the file plans
// now. False when the file cannot be read.
bool imageSettingsFit(const CImageRef& image);

enum class ImageRefresh {
    Unreadable,      // the information fields stay blank
    SettingsChanged, // readable, but the resize settings no longer fit
    Ready,
};
// The General page's image refresh: takes the path, then loads the image
// into the reference keeping its partition settings.
ImageRefresh refreshImage(CImageRef& image, std::string_view path);

// The values the TCP/IP page writes.
struct TcpIpValues {
    std::uint8_t fTcpIp = 1;
    IpAddress ipFrom;
    IpAddress ipTo;
    IpAddress ipNetmask;
    IpAddress ipGateway;
};
// Writes the page's choice and addresses; the next computer added starts
// again at the first address of the range.
void storeTcpIp(CSet& set, const TcpIpValues& values);

} // namespace pageapply
} // namespace obrix
