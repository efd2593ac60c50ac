#pragma once

#include "base/OwningList.h"
#include "queue/ChangeJournal.h"
#include "queue/Job.h"
#include "queue/QueueIndex.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace obrix {

// The ordered list of all jobs; the first is the next the master processes.
// It owns its jobs and lists each at most once. The application owns one
// queue for the whole run (see processJobQueue); tests make their own.
//
// The job queue lock guards the queue, its jobs, their sets, status blocks
// and entries. The user-interface thread holds it while it shows, edits or
// adds jobs; the status poller while it merges files. It is recursive.
class CJobQueue {
public:
    using Lock = std::unique_lock<std::recursive_mutex>;

    // `dataDir` holds the queue directory; empty means the current directory
    // at construction. The queue directory is made if missing (a failure
    // shows up later as failing opens).
    explicit CJobQueue(std::filesystem::path dataDir = {}, bool makeQueueDirectory = true);
    ~CJobQueue();
    CJobQueue(const CJobQueue&) = delete;
    CJobQueue& operator=(const CJobQueue&) = delete;

    std::recursive_mutex& mutex() { return m_mutex; }
    Lock lock() { return Lock(m_mutex); }

    const std::filesystem::path& dataDir() const { return m_dataDir; }

    // What the status poller's merges changed, for views that redraw only
    // the rows concerned. Under the job queue lock.
    ChangeJournal& changes() { return m_changes; }
    const ChangeJournal& changes() const { return m_changes; }

    // Replaces the queue by the jobs the index lists, in index order; with
    // job files, each job is read from its file. A job whose file cannot be
    // read stays listed, with uid zero and no status bits, and is never
    // written back or processed until it has been read. Empty lines name no
    // job and are passed over. Time is linear in the size of the index and
    // the files; a line holds at most 1023 characters.
    // False when the index cannot be opened or read; the queue is then left
    // as it was.
    bool LoadIndex(bool withJobFiles);
    // Writes the index, one "szFile\r\n" line per job, and with job files
    // every job's file. The index is written whole before any job file, so
    // it names every job even when a job file then fails (false). Jobs whose
    // files were never read are listed but their files are left alone.
    bool SaveIndex(bool withJobFiles);

    // Takes ownership and sets the job's data directory; false (the caller
    // keeps the job) when it is already listed.
    bool append(std::unique_ptr<CJob>& job);
    bool append(std::unique_ptr<CJob>&& job) { return append(job); }
    bool contains(const CJob* job) const { return m_jobs.contains(job); }
    CJob* findByUid(const Uid& id);
    // Letter case is ignored, as in the master's paths.
    CJob* findByPath(std::string_view file);
    // Puts the jobs in the order of these index lines; jobs the lines do not
    // name keep their order after the named ones.
    void orderLike(const std::vector<std::string>& lines);
    bool MoveUp(const CJob* job);
    bool MoveDown(const CJob* job);
    bool remove(const CJob* job) { return m_jobs.remove(job); }
    std::unique_ptr<CJob> detach(const CJob* job) { return m_jobs.detach(job); }
    void clear() { m_jobs.clear(); }

    std::size_t size() const { return m_jobs.size(); }
    bool empty() const { return m_jobs.empty(); }
    CJob* at(std::size_t i) { return m_jobs.at(i); }
    std::ptrdiff_t indexOf(const CJob* job) const { return m_jobs.indexOf(job); }
    auto begin() { return m_jobs.begin(); }
    auto end() { return m_jobs.end(); }
    auto begin() const { return m_jobs.begin(); }
    auto end() const { return m_jobs.end(); }

private:
    std::filesystem::path m_dataDir;
    std::recursive_mutex m_mutex;
    OwningList<CJob> m_jobs;
    ChangeJournal m_changes;
};

// The application's queue, for code that has no other way to reach it
// (views, dialogs). The application sets it at start and clears it at exit;
// null when none is set.
CJobQueue* processJobQueue();
void setProcessJobQueue(CJobQueue* queue);

} // namespace obrix
