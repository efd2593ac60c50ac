#pragma once

#include "monitor/StopEvent.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace obrix {

class CJob;
class CJobQueue;

// The console's background thread. It follows what the master program and
// other consoles write into the queue directory: the queue index (order and
// membership of the jobs), the job files (description, held bit, entries,
// status blocks) and the master status files; after it has handled a change
// the in-memory queue says what a fresh read of those files says. It never
// writes a file.
//
// Where the file system reports changes (inotify), it sleeps until one
// comes and handles only the files named; a full scan of the directory
// stays as a slow safety check and follows a lost event. Without reports
// (no watch, or a network file system, whose watch misses other machines'
// writes) it scans once a cycle.
//
// Every file is read and parsed without any lock held, with a plain open
// that never blocks or waits; the job queue lock is taken only to merge
// what was read, and each merge records what it really changed in the
// queue's change journal. Locks: the job queue lock while merging, the
// known-files lock around the table of handled files, the receivers lock
// around the receiver list; never two at once, and none while receivers run.
class CStatusPoller {
public:
    // Called on the notifying thread; must not block (the desktop program
    // posts a queued call to its own thread). It carries no data beyond the
    // fact that queue or status data changed.
    using Receiver = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    struct Options {
        // The longest wait between two full scans when the directory cannot
        // be watched, and between two tries of a file put off.
        std::chrono::milliseconds cycle{1000};
        // With the watch: the full scan that catches what events missed.
        // A local file system loses events only in an overflow, which forces
        // a scan at once, so five minutes is enough and keeps an idle console
        // idle even with thousands of queue files.
        std::chrono::milliseconds safetyScan{300000};
        // Watch the queue directory (inotify).
        bool watchDirectory = true;
        // After a wake-up by the watch, how long to let the writer finish.
        std::chrono::milliseconds settle{5};
        // Run the thread at an ordinary low priority: the batch scheduling
        // class at nice 10 (at least). Not the idle class, which starves it
        // on a loaded machine.
        bool lowPriority = true;
        // The clock that schedules the safety scan (tests drive their own).
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        // Called with each file's path between its read and the check that
        // it did not change meanwhile (tests play a writer at work here).
        std::function<void(const std::string&)> afterRead;
    };

    // Watches the queue directory of `queue`'s data directory.
    explicit CStatusPoller(CJobQueue& queue);
    CStatusPoller(CJobQueue& queue, Options options);
    // Stops and joins the thread if it runs.
    ~CStatusPoller();
    CStatusPoller(const CStatusPoller&) = delete;
    CStatusPoller& operator=(const CStatusPoller&) = delete;

    // Starts the thread; its first cycle (a full scan) runs at once. False
    // when it cannot be started (or runs already).
    bool start();
    // Sets the stop event: the work under way finishes, a wait returns at
    // once. Safe from any thread, receivers included.
    void requestStop();
    // Sets the stop event and waits for the thread to end (not from the
    // poller's own thread).
    void stop();
    bool isRunning() const { return m_thread.joinable(); }

    // A full scan on the calling thread: index, status files, job files.
    // pollOnce and step are for a poller whose thread does not run (or from
    // that thread itself).
    void pollOnce();
    // What the thread does after each wake-up, on the calling thread: the
    // files the watch named (and those put off), or a full scan when the
    // watch is not set up, events were lost, a refresh was asked for or the
    // safety scan is due.
    void step();
    // True while the directory watch is in place.
    bool watching() const { return m_watch >= 0; }

    // Cycles (full scans and steps) completed so far, and a wait for a
    // number of them (for tests and tools that follow the poller).
    std::uint64_t cycles() const;
    bool waitForCycles(std::uint64_t count, std::chrono::milliseconds timeout);

    // What Options::lowPriority does to the thread, applied to the calling
    // thread.
    static void lowerThreadPriority();
    // Full scans completed so far.
    std::uint64_t fullScans() const { return m_fullScans.load(); }
    // The longest time a merge has held the job queue lock so far.
    std::chrono::nanoseconds longestLockHold() const {
        return std::chrono::nanoseconds(m_longestHoldNs.load());
    }
    // Processor time the running thread has used; none when not running.
    std::optional<std::chrono::nanoseconds> threadCpuTime() const;

    // Adds a receiver under a handle (a window's address); false when the
    // handle is registered already. Safe from a receiver.
    bool RegisterWindow(const void* handle, Receiver receiver);
    // Removes the receiver; once this returns it is not called again (a
    // call under way on another thread is waited for). Safe from a receiver,
    // its own included.
    bool UnregisterWindow(const void* handle);
    // Calls every receiver registered when it starts, in registration
    // order, with no lock of the poller held.
    void NotifyWindows();
    // The next cycle treats every queue file as new (and comes at once).
    void ForgetKnownFiles();

    // The handlers, each with the full path of the file; true when they
    // changed the in-memory queue.
    bool handleIndex(const std::filesystem::path& path);
    bool handleStatus(const std::filesystem::path& path);
    bool handleJob(const std::filesystem::path& path);

    const std::filesystem::path& queueDirectory() const { return m_queueDir; }

private:
    struct FileStamp {
        std::int64_t mtimeNs = 0;
        std::int64_t size = -1;
        std::uint64_t inode = 0;
        bool operator==(const FileStamp&) const = default;
    };
    enum class Kind { Index, Status, Job };
    enum class Outcome {
        Unchanged, // read, nothing to take over (or the file names no job)
        Changed,   // the in-memory queue changed
        Failed,    // cannot be read or parsed: tried again when it changes
        PutOff,    // caught while being written: tried again soon
    };
    struct Handled {
        Outcome outcome = Outcome::Failed;
        std::optional<FileStamp> stamp; // of what was read
        // Job files that the index handler read along with new jobs.
        std::vector<std::pair<std::string, FileStamp>> alsoRead;
        std::vector<std::string> putOffToo;
    };
    struct ReceiverSlot {
        const void* handle = nullptr;
        Receiver receiver;
        std::recursive_mutex calling; // held while the receiver runs
        bool active = true;           // under `calling`
    };
    class JobLookup;
    struct NewJobs;

    void run();
    // True when the stop event ends the wait.
    bool waitForWork();
    bool setUpWatch();
    // Reads the pending events into m_dirty and the writers' state; false
    // when there is nothing to read.
    void drainEvents();
    void scanFile(const std::string& path, const std::optional<FileStamp>& listed, Kind kind);
    Handled handle(Kind kind, const std::string& path);
    // Each handler reads its file without a lock, then merges what it read
    // under the job queue lock.
    Handled indexHandler(const std::string& path);
    Handled statusHandler(const std::string& path);
    Handled jobHandler(const std::string& path);

    // Reading: a file's bytes when it reads whole (its stamp noted in `h`,
    // or `h` put off when a writer was at work).
    std::optional<std::string> readWhole(const std::string& path, std::size_t maxSize,
                                         Handled& h) const;
    // The index's lines, once no writer is at work on it.
    std::optional<std::vector<std::string>> readIndexLines(const std::string& path, Handled& h);
    // How many of the queue's jobs each file key names (under the lock).
    std::unordered_map<std::string, std::size_t> countHeldJobs();
    // The jobs the index lists beyond those the queue holds, read from their
    // files (without the lock).
    NewJobs readNewJobs(const std::vector<std::string>& lines, Handled& h);
    // A job file parsed; null when it cannot be (or is put off).
    std::unique_ptr<CJob> readJobFile(const std::string& path, Handled& h) const;

    // Merging the index, under the job queue lock: the queue's jobs in the
    // index's order (the new ones moved to `added`), the unlisted ones taken
    // out, and the order applied; true when the queue changed.
    bool mergeIndex(const std::vector<std::string>& lines, NewJobs& fresh, Handled& h);
    std::vector<CJob*> orderAfterMerge(const std::vector<std::string>& lines, NewJobs& fresh,
                                       std::vector<std::unique_ptr<CJob>>& added, Handled& h);
    void removeUnlistedJobs(const std::vector<CJob*>& order);
    bool applyIndexOrder(const std::vector<CJob*>& order);

    // Merging a job file, under the job queue lock: whole when the job was
    // not read before or the file holds another job, else field by field
    // (the header, the status blocks, the entries, the header's status,
    // each true when it changed the job itself).
    void takeOverJobFile(CJob& job, const CJob& fileJob);
    void mergeJobFile(CJob& job, CJob& fileJob);
    static bool mergeJobHeader(CJob& job, const CJob& fileJob);
    void mergeStatusBlocks(CJob& job, const CJob& fileJob);
    bool mergeEntries(CJob& job, CJob& fileJob);
    static bool mergeJobStatus(CJob& job, const CJob& fileJob);
    void handleNamed(std::vector<std::string> names);
    void countCycle();
    void wake();

    CJobQueue& m_queue;
    Options m_options;
    std::filesystem::path m_queueDir;
    std::string m_queueDirText;

    StopEvent m_stop;
    std::thread m_thread;
    std::atomic<bool> m_threadClockSet{false};
    clockid_t m_threadClock{};
    int m_wakeFd = -1;
    int m_watchFd = -1;
    int m_watch = -1;

    // Poller-thread state (or that of the thread calling pollOnce / step).
    std::set<std::string> m_dirty;   // names the watch reported
    std::set<std::string> m_putOff;  // names to try again at the next cycle
    std::set<std::string> m_writing; // modified and not yet closed by a writer
    bool m_overflow = false;
    bool m_indexTouched = false;
    Clock::time_point m_nextFullScan{};
    std::atomic<bool> m_refresh{false};
    std::unique_ptr<JobLookup> m_jobs; // under the job queue lock

    std::mutex m_knownMutex;
    std::unordered_map<std::string, FileStamp> m_known;

    std::mutex m_receiversMutex;
    std::vector<std::shared_ptr<ReceiverSlot>> m_receivers;

    mutable std::mutex m_cycleMutex;
    std::condition_variable m_cycleCv;
    std::uint64_t m_cycles = 0;
    std::atomic<std::uint64_t> m_fullScans{0};
    std::atomic<std::int64_t> m_longestHoldNs{0};
};

// The application's poller, reached by the code that notifies or refreshes;
// null when none runs (callers then skip what needs it).
CStatusPoller* processStatusPoller();
void setProcessStatusPoller(CStatusPoller* poller);

} // namespace obrix
