#pragma once

#include "base/RetryingOpen.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace obrix {

// The lock file in the queue directory by which our programs (the desktop
// console, the command line, the stand-in master) take turns at a
// read-modify-write of the queue directory: the index, a job file, the
// names of new files. It is an advisory lock (flock) on
// "jobqueue/jobqueue.lock"; a master program that knows nothing of it
// goes on as before, and what it writes is read whole as ever.
//
// The lock is held by a thread and may be taken again by the thread that
// holds it (each holder releases it when it goes); other threads of the
// process wait as other processes do. The wait is bounded (kQueueLockLimit):
// a holder only ever keeps it for one short rewrite.
//
// Order: the queue directory lock first, then the job queue lock (the
// process's mutex). A thread that already holds the job queue lock may
// still take this one, because the wait is bounded and no holder of this
// lock waits for that one for long; the status poller never takes it.
class QueueDirectoryLock {
public:
    // Waits for the lock of the queue directory under `dataDir`.
    explicit QueueDirectoryLock(const std::filesystem::path& dataDir,
                                RetryTiming& timing = defaultRetryTiming());
    ~QueueDirectoryLock();
    QueueDirectoryLock(const QueueDirectoryLock&) = delete;
    QueueDirectoryLock& operator=(const QueueDirectoryLock&) = delete;

    // False when the lock could not be had in time or the lock file cannot
    // be used; error() then says why.
    bool held() const { return m_held; }
    explicit operator bool() const { return m_held; }
    const std::string& error() const { return m_error; }

    // The lock file under a data directory.
    static std::filesystem::path lockFilePath(const std::filesystem::path& dataDir);

    struct Slot;

private:
    Slot* m_slot = nullptr;
    bool m_held = false;
    std::string m_error;
};

inline constexpr std::string_view kQueueLockName = "jobqueue.lock";
inline constexpr std::chrono::milliseconds kQueueLockStep{5};
inline constexpr std::chrono::seconds kQueueLockLimit{5};

} // namespace obrix
