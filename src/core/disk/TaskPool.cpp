/*
 * Worker threads share one queue under a mutex, and each submitted task reports its end, or the
 * exception it threw, through the future handed back. Destruction lets the workers empty the queue
 * before joining them.
 */
#include "disk/TaskPool.h"

#include <algorithm>

namespace obrix::disk {

TaskPool::TaskPool(unsigned threads) {
    threads = std::max(1u, threads);
    for (unsigned i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { run(); });
}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

std::future<void> TaskPool::submit(std::function<void()> task) {
    std::packaged_task<void()> job(std::move(task));
    std::future<void> done = job.get_future();
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(job));
    }
    m_wake.notify_one();
    return done;
}

unsigned TaskPool::defaultThreads(unsigned cap) {
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown; 16 cores with a cap of 8 give
    // 8.
    return std::clamp(n == 0 ? 1u : n, 1u, std::max(1u, cap));
}

void TaskPool::run() {
    for (;;) {
        std::packaged_task<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
            // Woken with nothing queued means stopping; tasks still queued at that point run
            // first.
            if (m_tasks.empty())
                return;
            job = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        job();
    }
}

} // namespace obrix::disk
