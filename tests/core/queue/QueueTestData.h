#pragma once

#include "base/ByteStream.h"
#include "model/Set.h"
#include "queue/Job.h"
#include "queue/JobQueue.h"
#include "support/SampleSets.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace obrix::test {

inline std::string readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string setRecord(const CSet& s) {
    ByteWriter w;
    s.write(w);
    return w.take();
}

// Where a job file's parts lie behind its header (job_header): the entry
// count, the entries, and each entry's status byte behind its alias and name.
inline constexpr std::size_t kJobEntryCountAt = job_header::kSize;
inline constexpr std::size_t kJobEntriesAt = kJobEntryCountAt + 4;
inline constexpr std::size_t kJobEntryStatusAt = 64;

inline std::uint32_t u32At(const std::string& b, std::size_t off) {
    return std::uint32_t(std::uint8_t(b[off])) | std::uint32_t(std::uint8_t(b[off + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[off + 2])) << 16 |
           std::uint32_t(std::uint8_t(b[off + 3])) << 24;
}

// A set of `computers` computers whose status blocks are all reset.
inline std::unique_ptr<CSet> plainSet(int computers, std::string_view name = "Lab") {
    auto s = makeSampleSet(computers);
    s->szName.assign(name);
    for (CComputer& c : s->lstComputers)
        c.status.reset();
    return s;
}

// A job of the queue in `queue`, written whole to "jobqueue\NAME".
inline CJob& addWrittenJob(CJobQueue& queue, const CSet& set, const std::string& name) {
    auto job = std::make_unique<CJob>(set);
    CJob& ref = *job;
    queue.append(job);
    ref.WriteJobFile("jobqueue\\" + name); // first write: no entries stored
    ref.WriteJobFile();                    // second write: entries stored
    return ref;
}

} // namespace obrix::test
