#pragma once

#include "monitor/MasterStatus.h"

#include <filesystem>
#include <string_view>

namespace obrix {

class CJob;
class ChangeJournal;
struct CComputer;

inline constexpr const char* kConnectedToMaster = "Connected to Master";
inline constexpr const char* kErrorDuringImaging = "Error during Imaging process";

// Copies a master's report into the in-memory job: the master's status to
// the master and to every listed client whose status block holds no state
// of its own (none, or the previous report's copy; the job file's states
// stay), failures to the failed clients, status bytes to the entries; then
// recomputes the job's status. Only
// memory changes. False (and nothing changed) when no computer of the job
// is the report's master. The caller holds the job queue lock. With a
// journal, each computer whose status block, master report or entry really
// changed is recorded, and the job when its status changed.
bool ApplyMasterStatus(const CMasterStatus& report, CJob& job, ChangeJournal* changes = nullptr);

// Deletes the master status files of the queue directory under `dataDir`
// (empty: the current directory): all of them without reading them when
// `job` is null, otherwise those that can be read and name the job. True
// when at least one file was deleted.
bool DeleteStatusFiles(const CJob* job, const std::filesystem::path& dataDir = {});

// Asks the master to abort: bContinue 0 in the master computer's copy of
// its report, which is written back whole over its file (the master's own
// changes since the last poll are replaced by that copy). The caller holds
// the job queue lock.
bool RequestAbort(CComputer& master, const std::filesystem::path& dataDir = {});
// Asked (Yes/No) before an abort request.
inline constexpr std::string_view kAbortQuestion = "Abort the Imaging Process?";

} // namespace obrix
