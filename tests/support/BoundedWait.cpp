/*
 * Polls a condition against a steady-clock deadline, and gathers the failure messages of worker
 * threads under one mutex, so workers can report while the test thread reads.
 */
#include "support/BoundedWait.h"

#include <thread>

namespace obrix::test {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds step) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Looked at before the deadline, so a condition met during the last sleep still counts and
        // a zero limit still gets one look.
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(step);
    }
}

void WorkerReport::fail(std::string what) {
    std::lock_guard lock(m_mutex);
    m_failures.push_back(std::move(what));
}

bool WorkerReport::failed() const {
    std::lock_guard lock(m_mutex);
    return !m_failures.empty();
}

std::string WorkerReport::text() const {
    std::lock_guard lock(m_mutex);
    std::string out;
    for (const std::string& f : m_failures)
        out += f + "\n";
    return out;
}

} // namespace obrix::test
