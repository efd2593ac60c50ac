#pragma once

#include "base/RetryingOpen.h"

#include <chrono>
#include <filesystem>
#include <functional>

namespace obrix {

// An open file descriptor, closed with the object.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd = -1;
};

// True while some process runs the program file at `path`.
using ProgramInUse = std::function<bool(const std::filesystem::path&)>;
// Looks through /proc for a process whose program is that very file.
bool isProgramRunning(const std::filesystem::path& path);

inline constexpr std::chrono::seconds kProgramWaitLimit{15};
inline constexpr std::chrono::milliseconds kProgramWaitStep{250};

struct ProgramFileOpen {
    enum class Status { Opened, Failed, StillInUse };
    Status status = Status::Failed;
    UniqueFd fd;
};

// Waits until the program file is no longer executed and can be opened for
// reading and writing, trying for up to 15 s: the console needs that time to
// exit. A file that is missing or is not a regular file fails at once.
ProgramFileOpen openProgramFileWhenFree(const std::filesystem::path& path, RetryTiming& timing,
                                        const ProgramInUse& inUse = isProgramRunning,
                                        std::chrono::milliseconds limit = kProgramWaitLimit);

} // namespace obrix
