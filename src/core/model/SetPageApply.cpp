/*
 * Applies property-page edits to a set's image reference and address settings. A changed path
 * drops the old partition entries before loading, and the settings kept are then compared with a
 * second, fresh plan of the same file.
 */
#include "model/SetPageApply.h"

#include "image/ImagePlanning.h"
#include "model/Set.h"

namespace obrix::pageapply {

bool takeImagePath(CImageRef& image, std::string_view path) {
    if (equalsNoCase(path, image.szPath.view()))
        return false;
    image.szPath.assign(path);
    image.lstPartitions.clear();
    return true;
}

bool imageSettingsFit(const CImageRef& image) {
    // The limits come from a fresh plan of the file, not from the entries
    // stored with the settings.
    CImageRef planned;
    // Planning runs on a copy, so the caller's reference keeps its own partition settings.
    planned.copyFrom(image);
    planned.lstPartitions.clear();
    if (!LoadFromImage(planned, false))
        return false;
    return SettingsFit(image, planned);
}

ImageRefresh refreshImage(CImageRef& image, std::string_view path) {
    takeImagePath(image, path);
    // On failure the path taken above is not put back, and a changed path has already emptied the
    // partition list.
    if (!LoadFromImage(image, true))
        return ImageRefresh::Unreadable;
    return imageSettingsFit(image) ? ImageRefresh::Ready : ImageRefresh::SettingsChanged;
}

void storeTcpIp(CSet& set, const TcpIpValues& values) {
    set.fTcpIp = values.fTcpIp;
    set.ipFrom = values.ipFrom;
    set.ipTo = values.ipTo;
    set.ipNetmask = values.ipNetmask;
    set.ipGateway = values.ipGateway;
    set.compNext.netAddr = set.ipFrom;
}

} // namespace obrix::pageapply
