/*
 * Wakes waiters in two ways, a condition variable for waitFor() and an eventfd for poll(), whose
 * counter this class never reads back, so the descriptor stays readable.
 */
#include "monitor/StopEvent.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace obrix {

StopEvent::StopEvent() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopEvent::~StopEvent() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void StopEvent::set() {
    {
        std::lock_guard lock(m_mutex);
        // Only the first call gets past here, so the descriptor is written once.
        if (m_set)
            return;
        m_set = true;
    }
    m_cv.notify_all();
    if (m_fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_fd, &one, sizeof one);
    }
}

bool StopEvent::isSet() const {
    std::lock_guard lock(m_mutex);
    return m_set;
}

bool StopEvent::waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [this] { return m_set; });
}

} // namespace obrix
