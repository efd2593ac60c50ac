#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace obrix {

// A manual-reset event: once set it stays set, and every wait on it returns
// at once. It also makes a descriptor readable, so that a thread blocked in
// poll() on other descriptors wakes too.
class StopEvent {
public:
    StopEvent();
    ~StopEvent();
    StopEvent(const StopEvent&) = delete;
    StopEvent& operator=(const StopEvent&) = delete;

    void set();
    bool isSet() const;
    // True when the event is set (now or within `timeout`).
    bool waitFor(std::chrono::milliseconds timeout);
    // Readable once the event is set; -1 when the system offers none.
    int descriptor() const { return m_fd; }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
    int m_fd = -1;
};

} // namespace obrix
