/*
 * Looks through a restored disk's partitions in order for a system to give the computer's settings
 * to. The first partition that yields anything but NotRecognised settles the result; otherwise the
 * findings of each one tried are joined into a single reason.
 */
#include "RestoredSystem.h"

namespace obrix::client {

namespace {

// What the core found on one partition, without the words the disk's own
// reason starts with.
std::string partitionFindings(const std::string& detail) {
    // Keeps what stands between the brackets: "no Windows or Linux system found (no root)" becomes
    // "no root". Any other text comes back whole.
    constexpr std::string_view kNoSystem = "no Windows or Linux system found (";
    if (detail.size() > kNoSystem.size() && detail.compare(0, kNoSystem.size(), kNoSystem) == 0 &&
        detail.back() == ')')
        return detail.substr(kNoSystem.size(), detail.size() - kNoSystem.size() - 1);
    return detail;
}

} // namespace

RestoredSystemResult personaliseRestoredDisk(const std::vector<SinkPartition>& partitions,
                                             const ComputerSettings& settings) {
    using Outcome = PersonaliseResult::Outcome;
    RestoredSystemResult out;
    std::string found;
    int candidates = 0;
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        const SinkPartition& p = partitions[i];
        if (!p.partition.mayHoldSystem())
            continue;
        ++candidates;
        PersonaliseResult r = personaliseRestoredSystem(p.location, settings);
        // Failed ends the search too, so later partitions are left untouched after a failure.
        if (r.outcome != Outcome::NotRecognised) {
            out.result = std::move(r);
            out.partition = p;
            // Counts from 1 and includes skipped partitions: index 2 is partition 3 even if it is
            // the first candidate.
            out.number = int(i) + 1;
            return out;
        }
        found += (found.empty() ? "" : "; ") + std::string("partition ") + std::to_string(i + 1) +
                 ": " + partitionFindings(r.detail);
    }
    out.result = PersonaliseResult::make(
        Outcome::NotRecognised, candidates == 0
                                    ? "no system found, the disk has no NTFS or ext2/3/4 partition"
                                    : "no Windows or Linux system found (" + found + ")");
    return out;
}

} // namespace obrix::client
