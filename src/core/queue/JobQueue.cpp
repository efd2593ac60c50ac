#include "queue/JobQueue.h"

#include "base/FixedText.h"
#include "base/WholeFile.h"
#include "queue/QueuePaths.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <unordered_map>

namespace obrix {

namespace {

std::atomic<CJobQueue*> g_processQueue{nullptr};

std::filesystem::path currentDirectory() {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path(".") : p;
}

} // namespace

CJobQueue* processJobQueue() {
    return g_processQueue.load();
}
void setProcessJobQueue(CJobQueue* queue) {
    g_processQueue.store(queue);
}

CJobQueue::CJobQueue(std::filesystem::path dataDir, bool makeQueueDirectory)
    : m_dataDir(dataDir.empty() ? currentDirectory() : std::move(dataDir)) {
    if (makeQueueDirectory) {
        std::error_code ec;
        std::filesystem::create_directories(queueDirectory(m_dataDir), ec);
    }
}

CJobQueue::~CJobQueue() {
    CJobQueue* self = this;
    g_processQueue.compare_exchange_strong(self, nullptr);
}

bool CJobQueue::append(std::unique_ptr<CJob>& job) {
    if (!job || m_jobs.contains(job.get()))
        return false;
    job->dataDir = m_dataDir;
    return m_jobs.append(job);
}

CJob* CJobQueue::findByUid(const Uid& id) {
    for (CJob& j : m_jobs)
        if (j.uid == id)
            return &j;
    return nullptr;
}

CJob* CJobQueue::findByPath(std::string_view file) {
    for (CJob& j : m_jobs)
        if (equalsNoCase(j.szFile, file))
            return &j;
    return nullptr;
}

bool CJobQueue::MoveUp(const CJob* job) {
    return m_jobs.moveUp(job);
}
bool CJobQueue::MoveDown(const CJob* job) {
    return m_jobs.moveDown(job);
}

bool CJobQueue::LoadIndex(bool withJobFiles) {
    auto data = readWholeFile(indexPath(m_dataDir), kMaxIndexSize);
    if (!data)
        return false;
    // The new list is built apart and put in place at the end; the jobs are
    // new, so appending them needs no search.
    OwningList<CJob> fresh;
    std::string buffer; // one for every job file
    fresh.reserve(std::size_t(std::count(data->begin(), data->end(), '\r')));
    forEachIndexLine(*data, [&](std::string_view line) {
        // An empty line names no job; it stays in the index as it is but
        // is not a job of the queue.
        if (line.empty())
            return;
        auto job = std::make_unique<CJob>(kForReading);
        job->dataDir = m_dataDir;
        job->szFile.assign(line);
        // A job whose file cannot be read stays listed, marked as not read,
        // with uid zero and no status: it is never processed or written back.
        if (withJobFiles)
            job->ReadJobFile(std::nullopt, buffer);
        else
            job->markNotRead();
        fresh.append(job);
    });
    std::swap(m_jobs, fresh);
    return true;
}

void CJobQueue::orderLike(const std::vector<std::string>& lines) {
    // Raw or cut lines alike: a job is ranked by what its line says.
    std::unordered_map<std::string, std::size_t> place;
    place.reserve(lines.size());
    auto key = [](std::string_view text) {
        std::string k(text);
        for (char& c : k)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return k;
    };
    for (std::size_t i = 0; i < lines.size(); ++i)
        place.emplace(key(indexLineText(lines[i])), i);
    auto rank = [&](const CJob& j) {
        auto it = place.find(key(j.szFile));
        return it == place.end() ? lines.size() : it->second;
    };
    m_jobs.sort([&](const CJob& a, const CJob& b) { return rank(a) < rank(b); });
}

bool CJobQueue::SaveIndex(bool withJobFiles) {
    const std::string text =
        encodeIndexLines(m_jobs, [](const CJob& j) -> const std::string& { return j.szFile; });
    if (!writeSharedFileAtomically(indexPath(m_dataDir), text))
        return false;
    if (!withJobFiles)
        return true;
    for (CJob& j : m_jobs) {
        // A file that was never read is kept as it is rather than replaced
        // by an incomplete copy.
        if (!j.contentComplete())
            continue;
        if (!j.WriteJobFile())
            return false;
    }
    return true;
}

} // namespace obrix
