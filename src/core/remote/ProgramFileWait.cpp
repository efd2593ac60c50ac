#include "remote/ProgramFileWait.h"

#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace obrix {

UniqueFd::~UniqueFd() {
    if (m_fd >= 0)
        ::close(m_fd);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

bool isProgramRunning(const std::filesystem::path& path) {
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0)
        return false;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool running = false;
    while (dirent* e = ::readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0])))
            continue;
        std::string exe = std::string("/proc/") + e->d_name + "/exe";
        struct stat st {};
        // Processes of other users cannot be looked at; they cannot run our
        // copy of the console either.
        if (::stat(exe.c_str(), &st) == 0 && st.st_dev == target.st_dev &&
            st.st_ino == target.st_ino) {
            running = true;
            break;
        }
    }
    ::closedir(proc);
    return running;
}

namespace {

bool givesUpAtOnce(int err) {
    return err == ENOENT || err == ENOTDIR || err == EISDIR || err == ELOOP || err == ENAMETOOLONG;
}

} // namespace

ProgramFileOpen openProgramFileWhenFree(const std::filesystem::path& path, RetryTiming& timing,
                                        const ProgramInUse& inUse,
                                        std::chrono::milliseconds limit) {
    ProgramFileOpen result;
    const auto start = timing.now();
    for (;;) {
        bool busy = inUse && inUse(path);
        if (!busy) {
            UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
            if (fd) {
                struct stat st {};
                if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
                    return result;
                result.status = ProgramFileOpen::Status::Opened;
                result.fd = std::move(fd);
                return result;
            }
            int err = errno;
            if (givesUpAtOnce(err))
                return result;
            // ETXTBSY: the kernel still sees the program running.
            busy = err == ETXTBSY;
        }
        if (timing.now() - start >= limit) {
            result.status =
                busy ? ProgramFileOpen::Status::StillInUse : ProgramFileOpen::Status::Failed;
            return result;
        }
        timing.sleep(kProgramWaitStep);
    }
}

} // namespace obrix
