#include "monitor/StatusPoller.h"

#include "model/Computer.h"
#include "monitor/MasterStatus.h"
#include "monitor/StatusFiles.h"
#include "queue/ChangeJournal.h"
#include "queue/Job.h"
#include "queue/JobQueue.h"
#include "queue/QueuePaths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <system_error>
#include <time.h>
#include <unistd.h>

namespace obrix {

namespace {

std::atomic<CStatusPoller*> g_processPoller{nullptr};

std::string lowered(std::string_view s) {
    std::string k(s);
    for (char& c : k)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return k;
}

// The key under which a job's file is known: its file name in the queue
// directory, letter case ignored as in the master's paths; empty when the
// text names no file there.
std::string fileKeyOfQueueText(std::string_view text) {
    const auto native = queueFilePath({}, text);
    return native ? lowered(native->filename().string()) : std::string();
}

std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool isQueueFileName(std::string_view name) {
    return name == kIndexName || hasExtension(name, kStatusExtension) ||
           hasExtension(name, kJobExtension);
}

struct Snapshot {
    std::string data;
    std::int64_t mtimeNs = 0;
    std::int64_t size = 0;
    std::uint64_t inode = 0;
    // False when the file changed while it was read.
    bool whole = false;
};

std::int64_t mtimeNs(const struct stat& st) {
    return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// A plain read of a whole file: no retry, no wait, and an open that cannot
// block (a FIFO or device in the queue directory is refused, not opened for
// good). The file's stamp before and after the read tells whether a writer
// was at work meanwhile.
std::optional<Snapshot> readSnapshot(const std::string& path, std::size_t maxSize,
                                     const std::function<void(const std::string&)>& afterRead) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat before {};
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode) || before.st_size < 0 ||
        static_cast<std::uint64_t>(before.st_size) > maxSize)
        return std::nullopt;
    Snapshot snap;
    snap.mtimeNs = mtimeNs(before);
    snap.size = before.st_size;
    snap.inode = before.st_ino;
    // One byte more than the size seen: a file that grows meanwhile is not
    // taken for whole.
    snap.data.resize(static_cast<std::size_t>(before.st_size) + 1);
    std::size_t got = 0;
    while (got < snap.data.size()) {
        const ssize_t n = ::read(fd, snap.data.data() + got, snap.data.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    snap.data.resize(got);
    if (afterRead)
        afterRead(path);
    struct stat after {};
    if (::fstat(fd, &after) != 0)
        return std::nullopt;
    snap.whole = got == static_cast<std::size_t>(before.st_size) &&
                 mtimeNs(after) == snap.mtimeNs && after.st_size == before.st_size &&
                 after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                 after.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
    return snap;
}

// Notes how long the job queue lock was held: made right after the lock is
// taken, so that it ends right before the lock is released.
class HoldTimer {
public:
    explicit HoldTimer(std::atomic<std::int64_t>& longest)
        : m_longest(longest), m_start(std::chrono::steady_clock::now()) {}
    ~HoldTimer() {
        const std::int64_t held =
            std::chrono::nanoseconds(std::chrono::steady_clock::now() - m_start).count();
        std::int64_t seen = m_longest.load();
        while (held > seen && !m_longest.compare_exchange_weak(seen, held)) {
        }
    }
    HoldTimer(const HoldTimer&) = delete;
    HoldTimer& operator=(const HoldTimer&) = delete;

private:
    std::atomic<std::int64_t>& m_longest;
    std::chrono::steady_clock::time_point m_start;
};

} // namespace

// Finds the queue's jobs by uid and by file name in constant time. The
// queue is changed elsewhere too (the user-interface thread adds, moves and
// removes jobs), so the tables hold positions, each answer is checked
// against the job now at that position, and the tables are rebuilt when
// the queue's size or ends are not what they were. Under the job queue lock.
class CStatusPoller::JobLookup {
public:
    CJob* byUid(CJobQueue& q, const Uid& id) {
        return find(q, m_byUid, id, [&](const CJob& j) { return j.uid == id; });
    }
    CJob* byFileKey(CJobQueue& q, const std::string& key) {
        if (key.empty())
            return nullptr;
        return find(q, m_byKey, key,
                    [&](const CJob& j) { return fileKeyOfQueueText(j.szFile) == key; });
    }
    void reset() { m_built = false; }

private:
    template <class Map, class Key, class Matches>
    CJob* find(CJobQueue& q, Map& map, const Key& key, Matches matches) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!current(q))
                rebuild(q);
            auto it = map.find(key);
            if (it == map.end())
                return nullptr;
            CJob* j = q.at(it->second);
            if (j && matches(*j))
                return j;
            m_built = false; // moved or changed behind the tables
        }
        return nullptr;
    }
    bool current(CJobQueue& q) const {
        return m_built && q.size() == m_size &&
               (q.empty() || (q.at(0) == m_first && q.at(q.size() - 1) == m_last));
    }
    void rebuild(CJobQueue& q) {
        m_byUid.clear();
        m_byKey.clear();
        for (std::size_t i = 0; i < q.size(); ++i) {
            const CJob* j = q.at(i);
            m_byUid.try_emplace(j->uid, i);
            std::string key = fileKeyOfQueueText(j->szFile);
            if (!key.empty())
                m_byKey.try_emplace(std::move(key), i);
        }
        m_size = q.size();
        m_first = q.empty() ? nullptr : q.at(0);
        m_last = q.empty() ? nullptr : q.at(q.size() - 1);
        m_built = true;
    }

    std::unordered_map<Uid, std::size_t, UidHash> m_byUid;
    std::unordered_map<std::string, std::size_t> m_byKey;
    std::size_t m_size = 0;
    const CJob* m_first = nullptr;
    const CJob* m_last = nullptr;
    bool m_built = false;
};

CStatusPoller* processStatusPoller() {
    return g_processPoller.load();
}
void setProcessStatusPoller(CStatusPoller* poller) {
    g_processPoller.store(poller);
}

CStatusPoller::CStatusPoller(CJobQueue& queue) : CStatusPoller(queue, Options{}) {}

CStatusPoller::CStatusPoller(CJobQueue& queue, Options options)
    : m_queue(queue), m_options(std::move(options)),
      m_queueDir(obrix::queueDirectory(queue.dataDir())), m_queueDirText(m_queueDir.string()),
      m_jobs(std::make_unique<JobLookup>()) {
    if (!m_options.now)
        m_options.now = [] { return Clock::now(); };
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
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
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

bool CStatusPoller::start() {
    if (m_thread.joinable() || m_stop.isSet())
        return false;
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    if (pthread_getcpuclockid(m_thread.native_handle(), &m_threadClock) == 0)
        m_threadClockSet = true;
    return true;
}

void CStatusPoller::requestStop() {
    m_stop.set();
    wake();
}

void CStatusPoller::stop() {
    requestStop();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        m_threadClockSet = false;
        m_thread.join();
    }
}

std::optional<std::chrono::nanoseconds> CStatusPoller::threadCpuTime() const {
    if (!m_threadClockSet || !m_thread.joinable())
        return std::nullopt;
    timespec ts{};
    if (::clock_gettime(m_threadClock, &ts) != 0)
        return std::nullopt;
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

namespace {

constexpr int kPollerNice = 10;

} // namespace

void CStatusPoller::lowerThreadPriority() {
    // Lowering needs no privilege; a refusal just leaves the thread as it is.
    sched_param param{};
    param.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
    // The nice value is the thread's own on Linux (by its thread id).
    const id_t tid = id_t(::syscall(SYS_gettid));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0 && nice < kPollerNice)
        ::setpriority(PRIO_PROCESS, tid, kPollerNice);
}

void CStatusPoller::run() {
    if (m_options.lowPriority)
        lowerThreadPriority();
    // The watch is in place before the first scan, so that a change made
    // while it runs still wakes the wait that follows it.
    setUpWatch();
    pollOnce();
    while (!waitForWork())
        step();
}

std::uint64_t CStatusPoller::cycles() const {
    std::lock_guard lock(m_cycleMutex);
    return m_cycles;
}

bool CStatusPoller::waitForCycles(std::uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_cycleMutex);
    return m_cycleCv.wait_for(lock, timeout, [&] { return m_cycles >= count; });
}

void CStatusPoller::countCycle() {
    {
        std::lock_guard lock(m_cycleMutex);
        ++m_cycles;
    }
    m_cycleCv.notify_all();
}

void CStatusPoller::wake() {
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
}

namespace {

// On a network or user-space file system the watch sees only this
// machine's own writes, not the master's on another: the directory is then
// scanned every cycle instead.
bool eventsCoverOtherMachines(const std::string& dir) {
    struct statfs fs {};
    if (::statfs(dir.c_str(), &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:     // NFS
    case 0x517BUL:     // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x65735546UL: // FUSE
    case 0x73757245UL: // Coda
    case 0x5346414FUL: // AFS
    case 0x6B414653UL: // kAFS
    case 0x01021997UL: // 9P
    case 0x00C36400UL: // Ceph
    case 0x01161970UL: // GFS2
    case 0x7461636FUL: // OCFS2
    case 0x0BD00BD0UL: // Lustre
        return false;
    default:
        return true;
    }
}

} // namespace

bool CStatusPoller::setUpWatch() {
    if (m_watchFd < 0)
        return false;
    if (m_watch < 0) {
        if (!eventsCoverOtherMachines(m_queueDirText))
            return false;
        m_watch = ::inotify_add_watch(m_watchFd, m_queueDir.c_str(),
                                      IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                                          IN_CREATE | IN_DELETE | IN_ATTRIB | IN_DELETE_SELF |
                                          IN_MOVE_SELF);
        // Whatever changed before the watch was in place is found by a
        // full scan.
        if (m_watch >= 0)
            m_overflow = true;
    }
    return m_watch >= 0;
}

void CStatusPoller::drainEvents() {
    if (m_watchFd < 0)
        return;
    alignas(inotify_event) char buf[16384];
    for (;;) {
        const ssize_t n = ::read(m_watchFd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t off = 0; off + ssize_t(sizeof(inotify_event)) <= n;) {
            inotify_event ev;
            std::memcpy(&ev, buf + off, sizeof ev);
            const char* name = buf + off + sizeof(inotify_event);
            off += ssize_t(sizeof(inotify_event)) + ssize_t(ev.len);
            if (ev.mask & IN_Q_OVERFLOW) {
                // Events were lost: what a writer still holds open is not
                // known either.
                m_overflow = true;
                m_writing.clear();
                continue;
            }
            if (ev.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                // The directory went away; watch it again once it is back.
                if (ev.mask & IN_IGNORED)
                    m_watch = -1;
                m_overflow = true;
                continue;
            }
            if (ev.len == 0)
                continue;
            std::string file(name, strnlen(name, ev.len));
            if (!isQueueFileName(file))
                continue;
            if (file == kIndexName)
                m_indexTouched = true;
            if (ev.mask & IN_MODIFY) {
                m_writing.insert(file);
            } else if (ev.mask & IN_CLOSE_WRITE) {
                m_writing.erase(file);
                // A read made while the writer was at work is not trusted:
                // the file is read again now that it is closed.
                std::lock_guard lock(m_knownMutex);
                m_known.erase(m_queueDirText + '/' + file);
            } else if (ev.mask & (IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) {
                m_writing.erase(file);
            }
            m_dirty.insert(std::move(file));
        }
    }
}

bool CStatusPoller::waitForWork() {
    const bool watched = setUpWatch();
    for (;;) {
        if (m_stop.isSet())
            return true;
        if (m_refresh.load())
            return false;
        // Sleep until an event, the safety scan, or (without the watch, or
        // with files put off) the next cycle.
        std::chrono::milliseconds left = m_options.cycle;
        if (watched) {
            if (m_overflow || !m_dirty.empty())
                return false;
            left = std::chrono::ceil<std::chrono::milliseconds>(m_nextFullScan - m_options.now());
            if (!m_putOff.empty())
                left = std::min(left, m_options.cycle);
            if (left.count() <= 0)
                return false;
        }
        pollfd fds[3] = {{m_stop.descriptor(), POLLIN, 0},
                         {m_wakeFd, POLLIN, 0},
                         {watched ? m_watchFd : -1, POLLIN, 0}};
        // Without descriptors for the stop event and the wake-up, the wait
        // is cut short so that both are still seen soon.
        if (m_stop.descriptor() < 0 && m_wakeFd < 0)
            left = std::min(left, std::chrono::milliseconds(100));
        const int timeout = int(std::min<std::int64_t>(left.count(), 1 << 30));
        const int r = ::poll(fds, 3, timeout);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return m_stop.waitFor(left);
        }
        if (fds[0].revents)
            return true;
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &count, sizeof count);
            continue; // the refresh flag says what to do
        }
        if (r == 0)
            return false; // the cycle or the safety scan is due
        if (fds[2].revents & POLLIN) {
            // Let the writer finish before the files are read.
            if (m_stop.waitFor(m_options.settle))
                return true;
            drainEvents();
            if (m_overflow || !m_dirty.empty())
                return false;
        }
    }
}

void CStatusPoller::step() {
    drainEvents();
    const bool watched = setUpWatch();
    if (!watched || m_overflow || m_refresh.exchange(false) || m_options.now() >= m_nextFullScan) {
        pollOnce();
        return;
    }
    std::vector<std::string> names(m_dirty.begin(), m_dirty.end());
    for (const std::string& n : m_putOff)
        if (!m_dirty.count(n))
            names.push_back(n);
    m_dirty.clear();
    m_putOff.clear();
    handleNamed(std::move(names));
    countCycle();
}

void CStatusPoller::handleNamed(std::vector<std::string> names) {
    // The index first, then the status files, then the job files, as a full
    // scan takes them.
    auto rank = [](const std::string& n) {
        return n == kIndexName ? 0 : hasExtension(n, kStatusExtension) ? 1 : 2;
    };
    std::stable_sort(names.begin(), names.end(),
                     [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
    for (const std::string& name : names) {
        const std::string path = m_queueDirText + '/' + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            // Gone (or not a file): it is handled afresh if it comes back.
            std::lock_guard lock(m_knownMutex);
            m_known.erase(path);
            continue;
        }
        const Kind kind = rank(name) == 0   ? Kind::Index
                          : rank(name) == 1 ? Kind::Status
                                            : Kind::Job;
        scanFile(path, FileStamp{mtimeNs(st), st.st_size, st.st_ino}, kind);
    }
}

void CStatusPoller::pollOnce() {
    setUpWatch();
    drainEvents();
    m_overflow = false;
    m_refresh = false;
    m_dirty.clear();
    m_putOff.clear();
    m_nextFullScan = m_options.now() + m_options.safetyScan;

    // The index first, then the status files, then the job files, each in
    // the order the directory lists them; one listing serves all three.
    std::vector<std::pair<std::string, FileStamp>> statusFiles, jobFiles;
    const std::string indexFile = m_queueDirText + '/' + std::string(kIndexName);
    struct stat st {};
    if (::stat(indexFile.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        scanFile(indexFile, FileStamp{mtimeNs(st), st.st_size, st.st_ino}, Kind::Index);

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
            (status ? statusFiles : jobFiles)
                .emplace_back(std::move(path), FileStamp{mtimeNs(st), st.st_size, st.st_ino});
        }
        ::closedir(dir);
    }
    for (const auto& [path, stamp] : statusFiles)
        scanFile(path, stamp, Kind::Status);
    for (const auto& [path, stamp] : jobFiles)
        scanFile(path, stamp, Kind::Job);

    ++m_fullScans;
    countCycle();
}

void CStatusPoller::scanFile(const std::string& path, const std::optional<FileStamp>& listed,
                             Kind kind) {
    {
        std::lock_guard lock(m_knownMutex);
        auto it = m_known.find(path);
        if (it != m_known.end() && listed && it->second == *listed)
            return;
    }
    Handled h = handle(kind, path);
    {
        std::lock_guard lock(m_knownMutex);
        if (h.outcome == Outcome::PutOff) {
            m_known.erase(path);
        } else {
            // What was read is what is known; a file that could not be read
            // is tried again when its stamp changes.
            const std::optional<FileStamp>& stamp = h.stamp ? h.stamp : listed;
            if (stamp)
                m_known[path] = *stamp;
        }
        for (const auto& [file, stamp] : h.alsoRead)
            m_known[file] = stamp;
        for (const std::string& file : h.putOffToo)
            m_known.erase(file);
    }
    if (h.outcome == Outcome::PutOff)
        m_putOff.insert(std::filesystem::path(path).filename().string());
    for (const std::string& file : h.putOffToo)
        m_putOff.insert(std::filesystem::path(file).filename().string());
    if (h.outcome == Outcome::Changed)
        NotifyWindows();
}

CStatusPoller::Handled CStatusPoller::handle(Kind kind, const std::string& path) {
    switch (kind) {
    case Kind::Index:
        return indexHandler(path);
    case Kind::Status:
        return statusHandler(path);
    case Kind::Job:
        return jobHandler(path);
    }
    return {};
}

bool CStatusPoller::handleIndex(const std::filesystem::path& path) {
    return indexHandler(path.string()).outcome == Outcome::Changed;
}
bool CStatusPoller::handleStatus(const std::filesystem::path& path) {
    return statusHandler(path.string()).outcome == Outcome::Changed;
}
bool CStatusPoller::handleJob(const std::filesystem::path& path) {
    return jobHandler(path.string()).outcome == Outcome::Changed;
}

// Jobs the index lists that the queue does not hold yet, by file key, in
// the order the index lists them; each read from its file where it reads
// whole.
struct CStatusPoller::NewJobs {
    struct NewJob {
        std::unique_ptr<CJob> job;
        bool read = false;
    };
    std::unordered_map<std::string, std::deque<NewJob>> byKey;
};

std::optional<std::string> CStatusPoller::readWhole(const std::string& path, std::size_t maxSize,
                                                    Handled& h) const {
    auto snap = readSnapshot(path, maxSize, m_options.afterRead);
    if (!snap)
        return std::nullopt;
    h.stamp = FileStamp{snap->mtimeNs, snap->size, snap->inode};
    if (!snap->whole) {
        h.outcome = Outcome::PutOff;
        return std::nullopt;
    }
    return std::move(snap->data);
}

std::optional<std::vector<std::string>> CStatusPoller::readIndexLines(const std::string& path,
                                                                      Handled& h) {
    // A writer that has the index open, or one caught at work while it was
    // read, may have left it half-written: it is read again at the next
    // cycle, so that no job drops out of the queue for a moment.
    drainEvents();
    if (m_writing.count(std::string(kIndexName))) {
        h.outcome = Outcome::PutOff;
        return std::nullopt;
    }
    m_indexTouched = false;
    const auto data = readWhole(path, kMaxIndexSize, h);
    if (!data)
        return std::nullopt;
    // The kernel reports a write a moment after the bytes have changed: a
    // writer that had just cut the file short may not show yet. The read is
    // trusted only when the settling time after it brings no report.
    if (m_watch >= 0 && m_options.settle.count() > 0) {
        std::this_thread::sleep_for(m_options.settle);
        drainEvents();
        if (m_indexTouched || m_writing.count(std::string(kIndexName))) {
            h.outcome = Outcome::PutOff;
            return std::nullopt;
        }
    }
    return parseIndexLines(*data);
}

std::unordered_map<std::string, std::size_t> CStatusPoller::countHeldJobs() {
    std::unordered_map<std::string, std::size_t> held; // key -> jobs with it
    auto lock = m_queue.lock();
    const HoldTimer timer(m_longestHoldNs);
    for (const CJob& j : m_queue)
        ++held[lowered(j.szFile)];
    return held;
}

CStatusPoller::NewJobs CStatusPoller::readNewJobs(const std::vector<std::string>& lines,
                                                  Handled& h) {
    // Which lines name jobs the queue does not hold yet; only their files
    // are read, and outside the lock.
    std::unordered_map<std::string, std::size_t> held = countHeldJobs();
    NewJobs fresh;
    std::unordered_map<std::string, std::size_t> listed;
    for (const std::string& line : lines) {
        const std::string key = lowered(line);
        if (++listed[key] <= held[key])
            continue;
        NewJobs::NewJob n;
        n.job = std::make_unique<CJob>();
        n.job->dataDir = m_queue.dataDir();
        if (const auto native = queueFilePath(m_queue.dataDir(), line)) {
            const std::string file = native->string();
            auto data = readSnapshot(file, CJob::kMaxFileSize, m_options.afterRead);
            if (data && data->whole && n.job->parse(data->data)) {
                n.read = true;
                h.alsoRead.emplace_back(file, FileStamp{data->mtimeNs, data->size, data->inode});
            } else if (data && !data->whole) {
                h.putOffToo.push_back(file);
            }
        }
        if (!n.read) {
            // Listed but not (yet) readable: the job shows, marked as not
            // read, until its file reads whole.
            n.job->parse(std::string_view());
        }
        n.job->szFile = line;
        fresh.byKey[key].push_back(std::move(n));
    }
    return fresh;
}

std::vector<CJob*> CStatusPoller::orderAfterMerge(const std::vector<std::string>& lines,
                                                  NewJobs& fresh,
                                                  std::vector<std::unique_ptr<CJob>>& added,
                                                  Handled& h) {
    // The jobs the queue holds, matched to the index lines by file, and the
    // new ones.
    std::unordered_map<std::string, std::deque<CJob*>> byKey;
    for (CJob& j : m_queue)
        byKey[lowered(j.szFile)].push_back(&j);
    std::vector<CJob*> order;
    order.reserve(lines.size());
    for (const std::string& line : lines) {
        const std::string key = lowered(line);
        auto& mine = byKey[key];
        if (!mine.empty()) {
            order.push_back(mine.front());
            mine.pop_front();
            continue;
        }
        auto& queued = fresh.byKey[key];
        if (queued.empty()) {
            // Held when the lines were counted, gone since: listed anew,
            // not read, and its file read at the next cycle.
            NewJobs::NewJob n;
            n.job = std::make_unique<CJob>();
            n.job->dataDir = m_queue.dataDir();
            n.job->parse(std::string_view());
            n.job->szFile = line;
            if (const auto native = queueFilePath(m_queue.dataDir(), line))
                h.putOffToo.push_back(native->string());
            queued.push_back(std::move(n));
        }
        order.push_back(queued.front().job.get());
        added.push_back(std::move(queued.front().job));
        queued.pop_front();
    }
    return order;
}

void CStatusPoller::removeUnlistedJobs(const std::vector<CJob*>& order) {
    std::unordered_set<const CJob*> keep(order.begin(), order.end());
    std::vector<const CJob*> gone;
    for (const CJob& j : m_queue)
        if (!keep.count(&j))
            gone.push_back(&j);
    for (const CJob* j : gone)
        m_queue.remove(j);
}

bool CStatusPoller::applyIndexOrder(const std::vector<CJob*>& order) {
    // Only the part from the first difference on is taken out and put back.
    std::size_t first = 0;
    while (first < order.size() && m_queue.at(first) == order[first])
        ++first;
    if (first == order.size())
        return false;
    std::vector<std::unique_ptr<CJob>> tail;
    tail.reserve(m_queue.size() - first);
    while (m_queue.size() > first)
        tail.push_back(m_queue.detach(m_queue.at(first)));
    std::unordered_map<const CJob*, std::unique_ptr<CJob>> owned;
    for (auto& j : tail)
        owned.emplace(j.get(), std::move(j));
    for (std::size_t i = first; i < order.size(); ++i)
        m_queue.append(std::move(owned[order[i]]));
    return true;
}

bool CStatusPoller::mergeIndex(const std::vector<std::string>& lines, NewJobs& fresh, Handled& h) {
    std::vector<std::unique_ptr<CJob>> added;
    const std::vector<CJob*> order = orderAfterMerge(lines, fresh, added, h);
    bool changed = !added.empty() || order.size() != m_queue.size();
    // Jobs the index no longer lists leave the queue.
    removeUnlistedJobs(order);
    for (auto& job : added)
        m_queue.append(job);
    if (applyIndexOrder(order))
        changed = true;
    if (changed) {
        m_queue.changes().recordOrder();
        m_jobs->reset();
    }
    return changed;
}

CStatusPoller::Handled CStatusPoller::indexHandler(const std::string& path) {
    Handled h;
    const auto lines = readIndexLines(path, h);
    if (!lines)
        return h;
    NewJobs fresh = readNewJobs(*lines, h);

    auto lock = m_queue.lock();
    const HoldTimer timer(m_longestHoldNs);
    // The index was written again while it was read (a console of this
    // process saves under the lock, so that shows here): the newer one is
    // read at the next cycle instead.
    drainEvents();
    if (m_indexTouched) {
        h.outcome = Outcome::PutOff;
        return h;
    }
    h.outcome = mergeIndex(*lines, fresh, h) ? Outcome::Changed : Outcome::Unchanged;
    return h;
}

CStatusPoller::Handled CStatusPoller::statusHandler(const std::string& path) {
    Handled h;
    const auto data = readWhole(path, CMasterStatus::kMaxStoredSize, h);
    if (!data)
        return h;
    CMasterStatus report(path);
    ByteReader r(data->data(), data->size());
    // A report caught half-written is not applied; it is read again when
    // the master finishes it.
    if (!report.read(r))
        return h;

    auto lock = m_queue.lock();
    const HoldTimer timer(m_longestHoldNs);
    CJob* job = m_jobs->byUid(m_queue, report.uidJob);
    if (!job) {
        h.outcome = Outcome::Unchanged;
        return h;
    }
    const std::uint64_t before = m_queue.changes().stamp();
    ApplyMasterStatus(report, *job, &m_queue.changes());
    h.outcome = m_queue.changes().stamp() != before ? Outcome::Changed : Outcome::Unchanged;
    return h;
}

std::unique_ptr<CJob> CStatusPoller::readJobFile(const std::string& path, Handled& h) const {
    const auto data = readWhole(path, CJob::kMaxFileSize, h);
    if (!data)
        return nullptr;
    if (!ReadJobIdentity(bytesOf(*data)))
        return nullptr;
    auto fileJob = std::make_unique<CJob>();
    if (!fileJob->parse(*data))
        return nullptr;
    return fileJob;
}

void CStatusPoller::takeOverJobFile(CJob& job, const CJob& fileJob) {
    // The job's computers are new objects.
    const std::string file = job.szFile;
    const std::filesystem::path dir = job.dataDir;
    job.copyFrom(fileJob);
    job.szFile = file;
    job.dataDir = dir;
    job.RecomputeStatus();
    ChangeJournal& changes = m_queue.changes();
    changes.record(&job);
    changes.recordOrder();
    m_jobs->reset();
}

bool CStatusPoller::mergeJobHeader(CJob& job, const CJob& fileJob) {
    bool changed = false;
    if (!(job.szDesc == fileJob.szDesc)) {
        job.szDesc = fileJob.szDesc;
        changed = true;
    }
    job.nVersion = fileJob.nVersion;
    job.nEntriesOffset = fileJob.nEntriesOffset;
    job.nSetOffset = fileJob.nSetOffset;
    return changed;
}

void CStatusPoller::mergeStatusBlocks(CJob& job, const CJob& fileJob) {
    // Those of the computers the job holds.
    for (const CComputer& c : fileJob.set.lstComputers) {
        CComputer* mine = job.set.findComputer(c.uid);
        if (mine && !(mine->status == c.status)) {
            mine->status = c.status;
            m_queue.changes().record(mine);
        }
    }
}

bool CStatusPoller::mergeEntries(CJob& job, CJob& fileJob) {
    ChangeJournal& changes = m_queue.changes();
    // In place where the file lists the same computers.
    bool sameEntries = job.lstEntries.size() == fileJob.lstEntries.size();
    for (std::size_t i = 0; sameEntries && i < job.lstEntries.size(); ++i)
        sameEntries = job.lstEntries[i].uid == fileJob.lstEntries[i].uid;
    if (!sameEntries) {
        std::swap(job.lstEntries, fileJob.lstEntries);
        for (CComputer& c : job.set.lstComputers)
            changes.record(&c);
        return true;
    }
    for (std::size_t i = 0; i < job.lstEntries.size(); ++i) {
        CJobIndex& mine = job.lstEntries[i];
        const CJobIndex& theirs = fileJob.lstEntries[i];
        if (mine == theirs)
            continue;
        mine = theirs;
        if (CComputer* c = job.set.findComputer(mine.uid))
            changes.record(c);
    }
    return false;
}

bool CStatusPoller::mergeJobStatus(CJob& job, const CJob& fileJob) {
    // The header's status, held bit included, with the bits the entries
    // decide recomputed.
    const std::uint8_t status = job.fStatus;
    job.fStatus = fileJob.fStatus;
    job.RecomputeStatus();
    return job.fStatus != status;
}

void CStatusPoller::mergeJobFile(CJob& job, CJob& fileJob) {
    bool jobChanged = mergeJobHeader(job, fileJob);
    mergeStatusBlocks(job, fileJob);
    if (mergeEntries(job, fileJob))
        jobChanged = true;
    if (mergeJobStatus(job, fileJob))
        jobChanged = true;
    if (jobChanged)
        m_queue.changes().record(&job);
}

CStatusPoller::Handled CStatusPoller::jobHandler(const std::string& path) {
    Handled h;
    std::unique_ptr<CJob> fileJob = readJobFile(path, h);
    if (!fileJob)
        return h;
    const std::string key = lowered(std::filesystem::path(path).filename().string());

    auto lock = m_queue.lock();
    const HoldTimer timer(m_longestHoldNs);
    // The job whose file this is; a job file the index does not list is
    // ignored.
    CJob* job = m_jobs->byFileKey(m_queue, key);
    if (!job) {
        h.outcome = Outcome::Unchanged;
        return h;
    }
    if (!job->contentComplete() || !(job->uid == fileJob->uid) ||
        fileJob->set.lstComputers.size() != job->set.lstComputers.size()) {
        // Not read before, or another job under this file: the job takes the
        // file's content over whole.
        takeOverJobFile(*job, *fileJob);
        h.outcome = Outcome::Changed;
        return h;
    }
    const std::uint64_t before = m_queue.changes().stamp();
    mergeJobFile(*job, *fileJob);
    h.outcome = m_queue.changes().stamp() != before ? Outcome::Changed : Outcome::Unchanged;
    return h;
}

bool CStatusPoller::RegisterWindow(const void* handle, Receiver receiver) {
    std::lock_guard lock(m_receiversMutex);
    for (const auto& slot : m_receivers)
        if (slot->handle == handle)
            return false;
    auto slot = std::make_shared<ReceiverSlot>();
    slot->handle = handle;
    slot->receiver = std::move(receiver);
    m_receivers.push_back(std::move(slot));
    return true;
}

bool CStatusPoller::UnregisterWindow(const void* handle) {
    std::shared_ptr<ReceiverSlot> slot;
    {
        std::lock_guard lock(m_receiversMutex);
        auto it = std::find_if(m_receivers.begin(), m_receivers.end(),
                               [&](const auto& s) { return s->handle == handle; });
        if (it == m_receivers.end())
            return false;
        slot = *it;
        m_receivers.erase(it);
    }
    // A call under way on another thread ends first; from the receiver
    // itself the lock is already this thread's.
    std::lock_guard calling(slot->calling);
    slot->active = false;
    return true;
}

void CStatusPoller::NotifyWindows() {
    std::vector<std::shared_ptr<ReceiverSlot>> snapshot;
    {
        std::lock_guard lock(m_receiversMutex);
        snapshot = m_receivers;
    }
    for (const auto& slot : snapshot) {
        std::lock_guard calling(slot->calling);
        if (slot->active && slot->receiver)
            slot->receiver();
    }
}

void CStatusPoller::ForgetKnownFiles() {
    {
        std::lock_guard lock(m_knownMutex);
        m_known.clear();
    }
    m_refresh = true;
    wake();
}

} // namespace obrix
