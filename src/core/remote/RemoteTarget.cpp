#include "remote/RemoteTarget.h"

namespace obrix {

std::optional<RemoteTarget> RemoteTargetList::targetFor(const Uid& computer) const {
    for (const auto& t : m_targets)
        if (t.uidComputer == computer)
            return t;
    return std::nullopt;
}

} // namespace obrix
