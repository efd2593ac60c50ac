#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace obrix::test {

// Waits until `done` holds, looking every `step`, for at most `limit`;
// whether it held. For the few waits on another thread or process that
// no injected clock can stand in for: the limit only ends a wait that
// would otherwise hang, it is never what a test measures.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(30),
               std::chrono::milliseconds step = std::chrono::milliseconds(5));

// What a worker thread of a test found wrong. gtest assertions belong in
// the test's own thread (a failed ASSERT in a worker only ends the worker
// and leaves the test waiting): the worker reports here and stops, the test
// thread asserts on the reports once the worker is joined.
class WorkerReport {
public:
    // Records the first failure of each kind, with where it was found.
    void fail(std::string what);
    bool failed() const;
    // Every failure, one per line; empty when none.
    std::string text() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_failures;
};

} // namespace obrix::test

// In a worker thread: when `condition` does not hold, report it and return
// from the worker's function.
#define WORKER_REQUIRE(report, condition)                                                          \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            (report).fail(std::string(__FILE__) + ":" + std::to_string(__LINE__) +                 \
                          ": " #condition);                                                        \
            return;                                                                                \
        }                                                                                          \
    } while (0)
