#include "base/UniqueFd.h"

#include <unistd.h>

namespace obrix {

void UniqueFd::reset(int fd) {
    // close() is not retried on EINTR: on Linux the descriptor is gone then.
    if (m_fd >= 0 && m_fd != fd)
        ::close(m_fd);
    m_fd = fd;
}

} // namespace obrix
