#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace obrix::disk {

// A fixed set of worker threads taking tasks in the order they were queued.
// The stream writer and reader use it to compress and decompress chunks
// while the calling thread reads the disk or the stream.
class TaskPool {
public:
    explicit TaskPool(unsigned threads);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    std::future<void> submit(std::function<void()> task);
    unsigned size() const { return unsigned(m_threads.size()); }

    // Workers for a machine: its cores, at least one, at most `cap`.
    static unsigned defaultThreads(unsigned cap = 8);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::packaged_task<void()>> m_tasks;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

} // namespace obrix::disk
