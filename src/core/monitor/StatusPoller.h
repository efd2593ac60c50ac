#pragma once

#include "monitor/StopEvent.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace obrix {

class CJobQueue;

// The console's background thread. Once a second (or earlier, when the file
// system reports a change in the queue directory) it looks at the queue
// index, the master status files and the job files; each file that is new
// or changed since it was last handled is read and merged into the job
// queue, and the registered receivers are told. It never writes a file.
//
// Locks: the job queue lock while a handler runs; the known-files lock
// around one look-up; the receivers lock around the receiver list. It never
// holds two of them at once, and never the job queue lock while it notifies.
class CStatusPoller {
public:
    // Called on the poller's thread; must not block (the desktop program
    // posts a queued call to its own thread). It carries no data beyond the
    // fact that queue or status data changed.
    using Receiver = std::function<void()>;

    struct Options {
        // The longest wait between two cycles.
        std::chrono::milliseconds cycle{1000};
        // Wake early on changes in the queue directory (inotify).
        bool watchDirectory = true;
        // After such a wake-up, how long to let the writer finish.
        std::chrono::milliseconds settle{20};
        // Run the thread at the idle scheduling class.
        bool idlePriority = true;
    };

    // Watches the queue directory of `queue`'s data directory.
    explicit CStatusPoller(CJobQueue& queue);
    CStatusPoller(CJobQueue& queue, Options options);
    // Stops and joins the thread if it runs.
    ~CStatusPoller();
    CStatusPoller(const CStatusPoller&) = delete;
    CStatusPoller& operator=(const CStatusPoller&) = delete;

    // Starts the thread; its first cycle runs at once. False when it cannot
    // be started (or runs already).
    bool start();
    // Sets the stop event: the cycle under way finishes its scans, a wait
    // returns at once. Safe from any thread, receivers included.
    void requestStop();
    // Sets the stop event and waits for the thread to end (not from the
    // poller's own thread).
    void stop();
    bool isRunning() const { return m_thread.joinable(); }

    // One cycle on the calling thread: index, status files, job files.
    void pollOnce();
    // Cycles completed so far, and a wait for a number of them (for tests
    // and tools that follow the poller).
    std::uint64_t cycles() const;
    bool waitForCycles(std::uint64_t count, std::chrono::milliseconds timeout);

    // Adds a receiver under a handle (a window's address); false when the
    // handle is registered already.
    bool RegisterWindow(const void* handle, Receiver receiver);
    // Removes the receiver; once this returns it is not called again.
    bool UnregisterWindow(const void* handle);
    // Calls every receiver in registration order.
    void NotifyWindows();
    // The next cycle treats every queue file as new.
    void ForgetKnownFiles();

    // The handlers, each with the full path of the file; true when they
    // changed the in-memory queue (or read a report that names a job).
    bool handleIndex(const std::filesystem::path& path);
    bool handleStatus(const std::filesystem::path& path);
    bool handleJob(const std::filesystem::path& path);

    const std::filesystem::path& queueDirectory() const { return m_queueDir; }

private:
    struct FileStamp {
        std::int64_t mtimeNs = 0;
        std::int64_t size = -1;
        bool operator==(const FileStamp&) const = default;
    };
    enum class Kind { Index, Status, Job };

    void run();
    // True when the stop event ends the wait.
    bool waitBetweenCycles();
    bool watchReady();
    bool drainWatchEvents();
    void scanFile(const std::string& path, const FileStamp& stamp, Kind kind);
    bool handle(Kind kind, const std::filesystem::path& path);

    CJobQueue& m_queue;
    Options m_options;
    std::filesystem::path m_queueDir;
    std::string m_queueDirText;

    StopEvent m_stop;
    std::thread m_thread;
    int m_watchFd = -1;
    int m_watch = -1;

    std::recursive_mutex m_knownMutex;
    std::unordered_map<std::string, FileStamp> m_known;

    std::recursive_mutex m_receiversMutex;
    std::vector<std::pair<const void*, Receiver>> m_receivers;

    mutable std::mutex m_cycleMutex;
    std::condition_variable m_cycleCv;
    std::uint64_t m_cycles = 0;
};

// The application's poller, reached by the code that notifies or refreshes;
// null when none runs (callers then skip what needs it).
CStatusPoller* processStatusPoller();
void setProcessStatusPoller(CStatusPoller* poller);

} // namespace obrix
