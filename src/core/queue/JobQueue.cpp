#include "queue/JobQueue.h"

#include "base/FixedText.h"
#include "base/WholeFile.h"
#include "queue/QueuePaths.h"

#include <atomic>
#include <cstring>
#include <system_error>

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

std::vector<std::string> parseIndexLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t cr = text.find('\r', pos);
        if (cr == std::string_view::npos)
            break; // a last line without CR is not a line
        std::string_view line = text.substr(pos, cr - pos);
        const std::size_t nul = line.find('\0');
        if (nul != std::string_view::npos)
            line = line.substr(0, nul);
        if (line.size() > kMaxIndexLine)
            line = line.substr(0, kMaxIndexLine);
        lines.emplace_back(line);
        pos = cr + 2; // the LF after the CR is dropped
        if (pos >= text.size())
            break;
    }
    return lines;
}

bool CJobQueue::LoadIndex(bool withJobFiles) {
    auto data = readWholeFile(indexPath(m_dataDir), kMaxIndexSize);
    if (!data)
        return false;
    clear();
    for (std::string& line : parseIndexLines(*data)) {
        auto job = std::make_unique<CJob>();
        job->dataDir = m_dataDir;
        // A job whose file cannot be read stays listed, marked as not read.
        if (withJobFiles)
            job->ReadJobFile(line);
        job->szFile = std::move(line);
        append(job);
    }
    return true;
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
