#pragma once

#include "personalise/PartitionLocation.h"

#include <optional>
#include <string>

namespace obrix {

// Why the partition cannot be written (a read-only device, file or file
// system, a file we may not write), or nothing. Opens it for writing and
// closes it again; nothing is written.
std::optional<std::string> partitionWriteProblem(const PartitionLocation& partition);

// A block device for a partition the tools can open directly: the path
// itself when the partition fills it, else a loop device over the region,
// detached again when this ends (root only).
class PartitionDevice {
public:
    explicit PartitionDevice(const PartitionLocation& partition);
    ~PartitionDevice();
    PartitionDevice(const PartitionDevice&) = delete;
    PartitionDevice& operator=(const PartitionDevice&) = delete;

    // Empty when there is none; `problem()` then says why.
    const std::string& path() const { return m_path; }
    const std::string& problem() const { return m_problem; }

private:
    std::string m_path;
    std::string m_loop;
    std::string m_problem;
};

} // namespace obrix
