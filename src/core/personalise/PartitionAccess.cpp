/*
 * Tests whether a partition can be opened for writing, and gives tools a path that covers just
 * that partition. The two parts are independent: the write test opens the path itself, while
 * PartitionDevice may set up a loop device through losetup and holds it for its own lifetime.
 */
#include "personalise/PartitionAccess.h"

#include "personalise/ToolRun.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrix {

std::optional<std::string> partitionWriteProblem(const PartitionLocation& partition) {
    // Non-blocking: a fifo or a device that is not ready must not hang us.
    const int fd = ::open(partition.path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Saved at once, because building the message may change errno.
        const int e = errno;
        if (e == EROFS || e == EACCES || e == EPERM)
            return partition.describe() + " is read-only (" + std::strerror(e) + ")";
        return "cannot open " + partition.describe() + ": " + std::strerror(e);
    }
    struct stat st {};
    std::optional<std::string> problem;
    // Only a regular file with a stated size is checked against its end: offset 1048576 plus size
    // 4096 needs at least 1052672 bytes.
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
        problem = partition.describe() + " is neither a file nor a block device";
    else if (S_ISREG(st.st_mode) && partition.size &&
             partition.offset + partition.size > std::uint64_t(st.st_size))
        problem = partition.describe() + " runs past the end of the file";
    ::close(fd);
    return problem;
}

PartitionDevice::PartitionDevice(const PartitionLocation& partition) {
    // Both must be zero: a region at offset 0 with a size still needs a loop device, or tools
    // would see past its end.
    if (partition.offset == 0 && partition.size == 0) {
        m_path = partition.path.string();
        return;
    }
    if (::geteuid() != 0) {
        m_problem = "a partition inside " + partition.path.string() +
                    " needs a loop device, which only root may set up";
        return;
    }
    std::vector<std::string> argv = {"losetup", "--find", "--show", "--offset",
                                     std::to_string(partition.offset)};
    if (partition.size) {
        argv.push_back("--sizelimit");
        argv.push_back(std::to_string(partition.size));
    }
    // Ends the options, so a path starting with '-' is not read as one.
    argv.push_back("--");
    argv.push_back(partition.path.string());
    std::string error;
    const auto out = runTool(argv, 4096, &error);
    if (!out || out->exitCode != 0) {
        m_problem = "no loop device for " + partition.describe() + ": " +
                    (out ? out->err.substr(0, 200) : error);
        return;
    }
    // Set only after losetup succeeded, so the destructor detaches nothing but a loop device made
    // here; --show prints its name on one line.
    m_loop = out->out.substr(0, out->out.find('\n'));
    m_path = m_loop;
}

PartitionDevice::~PartitionDevice() {
    if (m_loop.empty())
        return;
    std::string error;
    (void)runTool({"losetup", "--detach", m_loop}, 4096, &error);
}

} // namespace obrix
