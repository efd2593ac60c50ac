#include "monitor/StatusPoller.h"

#include "base/RetryingOpen.h"
#include "model/Computer.h"
#include "monitor/MasterStatus.h"
#include "monitor/StatusFiles.h"
#include "queue/Job.h"
#include "queue/JobQueue.h"
#include "queue/QueuePaths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace obrix {

namespace {

std::atomic<CStatusPoller*> g_processPoller{nullptr};

std::int64_t mtimeNs(const struct stat& st) {
    return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// A plain read of a whole file: the poller does not wait for a file that
// the master holds; it sees it again when it changes.
std::optional<std::string> readPlain(const std::filesystem::path& path, std::size_t maxSize) {
    FilePtr f = openRegularStream(path, "rb");
    if (!f || std::ferror(f.get()))
        return std::nullopt;
    struct stat st {};
    if (::fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > maxSize)
        return std::nullopt;
    std::string data;
    data.resize(static_cast<std::size_t>(st.st_size));
    if (!data.empty() && std::fread(data.data(), 1, data.size(), f.get()) != data.size())
        return std::nullopt;
    char more[4096];
    while (std::size_t n = std::fread(more, 1, sizeof more, f.get())) {
        if (data.size() + n > maxSize)
            return std::nullopt;
        data.append(more, n);
    }
    if (std::ferror(f.get()))
        return std::nullopt;
    return data;
}

std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool isQueueFileName(std::string_view name) {
    return name == kIndexName || hasExtension(name, kStatusExtension) ||
           hasExtension(name, kJobExtension);
}

} // namespace

CStatusPoller* processStatusPoller() { return g_processPoller.load(); }
void setProcessStatusPoller(CStatusPoller* poller) { g_processPoller.store(poller); }

CStatusPoller::CStatusPoller(CJobQueue& queue) : CStatusPoller(queue, Options{}) {}

CStatusPoller::CStatusPoller(CJobQueue& queue, Options options)
    : m_queue(queue), m_options(options), m_queueDir(obrix::queueDirectory(queue.dataDir())),
      m_queueDirText(m_queueDir.string()) {
    if (m_options.watchDirectory)
        m_watchFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

CStatusPoller::~CStatusPoller() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        stop();
    else if (m_thread.joinable())
        m_thread.detach();
    CStatusPoller* self = this;
    g_processPoller.compare_exchange_strong(self, nullptr);
    if (m_watchFd >= 0)
        ::close(m_watchFd);
}

bool CStatusPoller::start() {
    if (m_thread.joinable() || m_stop.isSet())
        return false;
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CStatusPoller::requestStop() { m_stop.set(); }

void CStatusPoller::stop() {
    m_stop.set();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void CStatusPoller::run() {
    if (m_options.idlePriority) {
        // Lowering the class needs no privilege; a refusal just leaves it.
        sched_param param{};
        param.sched_priority = 0;
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
    }
    for (;;) {
        // The watch is in place before the scan, so that a change made while
        // the scan runs still wakes the wait that follows it.
        watchReady();
        pollOnce();
        if (waitBetweenCycles())
            return;
    }
}

std::uint64_t CStatusPoller::cycles() const {
    std::lock_guard lock(m_cycleMutex);
    return m_cycles;
}

bool CStatusPoller::waitForCycles(std::uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_cycleMutex);
    return m_cycleCv.wait_for(lock, timeout, [&] { return m_cycles >= count; });
}

bool CStatusPoller::watchReady() {
    if (m_watchFd < 0)
        return false;
    if (m_watch < 0)
        m_watch = ::inotify_add_watch(m_watchFd, m_queueDir.c_str(),
                                      IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                          IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
    return m_watch >= 0;
}

// Reads every pending event; true when one concerns a queue file.
bool CStatusPoller::drainWatchEvents() {
    bool relevant = false;
    alignas(inotify_event) char buf[8192];
    for (;;) {
        const ssize_t n = ::read(m_watchFd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t off = 0; off + ssize_t(sizeof(inotify_event)) <= n;) {
            inotify_event ev;
            std::memcpy(&ev, buf + off, sizeof ev);
            const char* name = buf + off + sizeof(inotify_event);
            if (ev.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                // The directory went away; watch it again once it is back.
                if (ev.mask & IN_IGNORED)
                    m_watch = -1;
                relevant = true;
            } else if (ev.len > 0 && isQueueFileName(std::string_view(name, strnlen(name, ev.len)))) {
                relevant = true;
            }
            off += ssize_t(sizeof(inotify_event)) + ssize_t(ev.len);
        }
    }
    return relevant;
}

bool CStatusPoller::waitBetweenCycles() {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + m_options.cycle;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
        if (m_stop.isSet())
            return true;
        if (left.count() <= 0)
            return false;
        if (!watchReady() || m_stop.descriptor() < 0)
            return m_stop.waitFor(left);
        pollfd fds[2] = {{m_stop.descriptor(), POLLIN, 0}, {m_watchFd, POLLIN, 0}};
        const int timeout = int(std::min<std::int64_t>(left.count(), 1 << 30));
        const int r = ::poll(fds, 2, timeout);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return m_stop.waitFor(left);
        }
        if (fds[0].revents)
            return true;
        if ((fds[1].revents & POLLIN) && drainWatchEvents())
            return m_stop.waitFor(std::min(m_options.settle, left));
    }
}

void CStatusPoller::pollOnce() {
    // The index first, then the status files, then the job files, each in
    // the order the directory lists them; one listing serves all three.
    std::vector<std::pair<std::string, FileStamp>> statusFiles, jobFiles;
    const std::string indexFile = (m_queueDir / kIndexName).string();
    struct stat st {};
    if (::stat(indexFile.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        scanFile(indexFile, {mtimeNs(st), st.st_size}, Kind::Index);

    if (DIR* dir = ::opendir(m_queueDir.c_str())) {
        const int dfd = ::dirfd(dir);
        while (const dirent* d = ::readdir(dir)) {
            const std::string_view name(d->d_name);
            const bool status = hasExtension(name, kStatusExtension);
            if (!status && !hasExtension(name, kJobExtension))
                continue;
            if (::fstatat(dfd, d->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
                continue;
            std::string path = m_queueDirText;
            path += '/';
            path += name;
            (status ? statusFiles : jobFiles).emplace_back(std::move(path),
                                                           FileStamp{mtimeNs(st), st.st_size});
        }
        ::closedir(dir);
    }
    for (const auto& [path, stamp] : statusFiles)
        scanFile(path, stamp, Kind::Status);
    for (const auto& [path, stamp] : jobFiles)
        scanFile(path, stamp, Kind::Job);

    {
        std::lock_guard lock(m_cycleMutex);
        ++m_cycles;
    }
    m_cycleCv.notify_all();
}

void CStatusPoller::scanFile(const std::string& path, const FileStamp& stamp, Kind kind) {
    {
        std::lock_guard lock(m_knownMutex);
        auto [it, added] = m_known.try_emplace(path, stamp);
        if (!added) {
            if (it->second == stamp)
                return;
            it->second = stamp;
        }
    }
    if (handle(kind, path))
        NotifyWindows();
}

bool CStatusPoller::handle(Kind kind, const std::filesystem::path& path) {
    switch (kind) {
    case Kind::Index:
        return handleIndex(path);
    case Kind::Status:
        return handleStatus(path);
    case Kind::Job:
        return handleJob(path);
    }
    return false;
}

bool CStatusPoller::handleIndex(const std::filesystem::path&) {
    auto lock = m_queue.lock();
    CJobQueue listed(m_queue.dataDir(), false);
    if (!listed.LoadIndex(true))
        return false;

    std::unordered_map<std::string, CJob*> byPath;
    byPath.reserve(m_queue.size());
    auto key = [](std::string_view file) {
        std::string k(file);
        for (char& c : k)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return k;
    };
    for (CJob& j : m_queue)
        byPath.emplace(key(j.szFile), &j);

    std::unordered_set<const CJob*> seen;
    std::vector<CJob*> order;
    for (CJob& j : listed)
        order.push_back(&j);
    for (CJob* j : order) {
        auto it = byPath.find(key(j->szFile));
        if (it != byPath.end()) {
            seen.insert(it->second);
            continue;
        }
        std::unique_ptr<CJob> moved = listed.detach(j);
        CJob* raw = moved.get();
        if (m_queue.append(moved)) {
            byPath.emplace(key(raw->szFile), raw);
            seen.insert(raw);
        }
    }
    std::vector<const CJob*> gone;
    for (const CJob& j : m_queue)
        if (!seen.count(&j))
            gone.push_back(&j);
    for (const CJob* j : gone)
        m_queue.remove(j);
    return true;
}

bool CStatusPoller::handleStatus(const std::filesystem::path& path) {
    auto lock = m_queue.lock();
    auto data = readPlain(path, CMasterStatus::kMaxStoredSize);
    if (!data)
        return false;
    CMasterStatus report(path.string());
    ByteReader r(data->data(), data->size());
    const bool read = report.read(r);
    CJob* job = m_queue.findByUid(report.uidJob);
    if (!job)
        return false;
    // A report caught half-written is not applied; it is read again when
    // the master finishes it.
    if (read)
        ApplyMasterStatus(report, *job);
    return true;
}

bool CStatusPoller::handleJob(const std::filesystem::path& path) {
    auto lock = m_queue.lock();
    auto data = readPlain(path, CJob::kMaxFileSize);
    if (!data)
        return false;
    const auto id = ReadJobIdentity(bytesOf(*data));
    if (!id)
        return false;
    CJob* job = m_queue.findByUid(*id);
    if (!job)
        return false;
    CJob fileJob;
    fileJob.uid = job->uid;
    if (!fileJob.parse(bytesOf(*data)))
        return false;

    if (!job->contentComplete()) {
        // The job's file could not be read when it was listed; now that it
        // reads whole, the job takes its content over.
        std::error_code ec;
        const auto own = job->nativeFile();
        if (own && std::filesystem::equivalent(*own, path, ec)) {
            const std::string file = job->szFile;
            const std::filesystem::path dir = job->dataDir;
            job->copyFrom(fileJob);
            job->szFile = file;
            job->dataDir = dir;
            return true;
        }
    }

    for (const CComputer& c : fileJob.set.lstComputers)
        if (CComputer* mine = job->set.findComputer(c.uid))
            mine->status = c.status;
    for (const CJobIndex& e : fileJob.lstEntries)
        if (CJobIndex* mine = job->findEntry(e.uid))
            *mine = e;
    job->RecomputeStatus();
    return true;
}

bool CStatusPoller::RegisterWindow(const void* handle, Receiver receiver) {
    std::lock_guard lock(m_receiversMutex);
    for (const auto& [h, r] : m_receivers)
        if (h == handle)
            return false;
    m_receivers.emplace_back(handle, std::move(receiver));
    return true;
}

bool CStatusPoller::UnregisterWindow(const void* handle) {
    std::lock_guard lock(m_receiversMutex);
    for (auto it = m_receivers.begin(); it != m_receivers.end(); ++it) {
        if (it->first == handle) {
            m_receivers.erase(it);
            return true;
        }
    }
    return false;
}

void CStatusPoller::NotifyWindows() {
    // Held while the receivers run, so that none is called after it has been
    // unregistered; receivers only post, so this never waits on a window.
    std::lock_guard lock(m_receiversMutex);
    for (std::size_t i = 0; i < m_receivers.size(); ++i)
        if (m_receivers[i].second)
            m_receivers[i].second();
}

void CStatusPoller::ForgetKnownFiles() {
    std::lock_guard lock(m_knownMutex);
    m_known.clear();
}

} // namespace obrix
