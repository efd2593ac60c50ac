#include "queue/QueueDirectoryLock.h"

#include "queue/QueuePaths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace obrix {

// One lock file of the process: which thread holds it, how often, and the
// open file whose flock it is.
struct QueueDirectoryLock::Slot {
    std::mutex mutex; // guards the fields below
    std::thread::id owner;
    int depth = 0;
    int fd = -1;
    long pid = 0; // the process that took the flock (a forked child has not)
};

namespace {

std::mutex g_slotsMutex;

QueueDirectoryLock::Slot& slotFor(const std::string& key) {
    static std::map<std::string, std::unique_ptr<QueueDirectoryLock::Slot>> slots;
    std::lock_guard lock(g_slotsMutex);
    auto& slot = slots[key];
    if (!slot)
        slot = std::make_unique<QueueDirectoryLock::Slot>();
    return *slot;
}

// File systems without flock: the lock cannot be had, and the queue works
// as it did before there was one.
bool lockingUnsupported(int err) {
    return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS;
}

} // namespace

std::filesystem::path QueueDirectoryLock::lockFilePath(const std::filesystem::path& dataDir) {
    return queueDirectory(dataDir) / std::string(kQueueLockName);
}

QueueDirectoryLock::QueueDirectoryLock(const std::filesystem::path& dataDir, RetryTiming& timing) {
    std::error_code ec;
    const std::filesystem::path file =
        std::filesystem::absolute(lockFilePath(dataDir), ec).lexically_normal();
    if (ec) {
        m_error = "the queue directory cannot be found: " + ec.message();
        return;
    }
    Slot& slot = slotFor(file.string());
    const auto deadline = timing.now() + kQueueLockLimit;
    const auto self = std::this_thread::get_id();
    const long pid = long(::getpid());

    // First this process's turn, then the other processes'.
    for (;;) {
        {
            std::lock_guard lock(slot.mutex);
            if (slot.depth > 0 && slot.pid != pid) {
                // Inherited across fork: the parent's hold is not ours, and
                // the inherited descriptor would keep the parent's flock.
                if (slot.fd >= 0)
                    ::close(slot.fd);
                slot.depth = 0;
                slot.fd = -1;
            }
            if (slot.depth == 0 || slot.owner == self) {
                if (slot.depth > 0) {
                    ++slot.depth;
                    m_slot = &slot;
                    m_held = true;
                    return;
                }
                slot.owner = self;
                slot.depth = 1;
                slot.pid = pid;
                break;
            }
        }
        if (timing.now() >= deadline) {
            m_error = "the job queue is busy (another thread holds its lock)";
            return;
        }
        timing.sleep(kQueueLockStep);
    }
    m_slot = &slot;

    auto giveUp = [&](std::string why) {
        std::lock_guard lock(slot.mutex);
        if (slot.fd >= 0)
            ::close(slot.fd);
        slot.fd = -1;
        slot.depth = 0;
        slot.owner = {};
        m_slot = nullptr;
        m_error = std::move(why);
    };

    // Never follow a link or wait on a FIFO; only a plain file is locked.
    int fd = -1;
    do
        fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        giveUp(file.string() + ": " + std::strerror(errno));
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        giveUp(file.string() + ": not a regular file");
        return;
    }
    {
        std::lock_guard lock(slot.mutex);
        slot.fd = fd;
    }
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            break;
        const int err = errno;
        if (err == EINTR)
            continue;
        if (lockingUnsupported(err))
            break;
        if (err != EWOULDBLOCK) {
            giveUp(file.string() + ": " + std::strerror(err));
            return;
        }
        if (timing.now() >= deadline) {
            giveUp("the job queue is busy (another program holds " + file.string() + ")");
            return;
        }
        timing.sleep(kQueueLockStep);
    }
    m_held = true;
}

QueueDirectoryLock::~QueueDirectoryLock() {
    if (!m_held || !m_slot)
        return;
    std::lock_guard lock(m_slot->mutex);
    if (m_slot->pid != long(::getpid()))
        return;
    if (--m_slot->depth > 0)
        return;
    // Closing the file releases the flock.
    if (m_slot->fd >= 0)
        ::close(m_slot->fd);
    m_slot->fd = -1;
    m_slot->owner = {};
}

} // namespace obrix
