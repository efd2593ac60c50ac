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

CJobQueue* processJobQueue() { return g_processQueue.load(); }
void setProcessJobQueue(CJobQueue* queue) { g_processQueue.store(queue); }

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

bool CJobQueue::MoveUp(const CJob* job) { return m_jobs.moveUp(job); }
bool CJobQueue::MoveDown(const CJob* job) { return m_jobs.moveDown(job); }

std::string_view indexLineText(std::string_view raw) {
    std::string_view line = raw.substr(0, std::min(raw.size(), kMaxIndexLine));
    const std::size_t nul = line.find('\0');
    return nul == std::string_view::npos ? line : line.substr(0, nul);
}

void forEachIndexLine(std::string_view text, const std::function<void(std::string_view)>& each) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t cr = text.find('\r', pos);
        if (cr == std::string_view::npos)
            break; // a last line without CR is not a line
        each(indexLineText(text.substr(pos, cr - pos)));
        pos = cr + 2; // the LF after the CR is dropped
    }
}

std::vector<std::string> parseIndexLines(std::string_view text) {
    std::vector<std::string> lines;
    forEachIndexLine(text, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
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
    std::string text;
    for (const CJob& j : m_jobs) {
        text += j.szFile;
        text += "\r\n";
    }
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
