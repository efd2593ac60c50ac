// A writer of the queue killed at random points: whatever the moment, the
// queue reads back as it was before the command or as the command left it,
// no listed job lacks its file, and every listed file reads whole.
//
// OBRIX_QUEUE_CRASH_ITERATIONS sets the number of kills (default 300).
#include "core/queue/QueueTestData.h"
#include "queue/AddToQueue.h"
#include "queue/JobViewCommands.h"
#include "queue/QueueDirectoryWrites.h"
#include "queue/QueuePaths.h"
#include "support/ScriptedPrompt.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace obrix;
using namespace obrix::test;

namespace {

// For calls whose messages these tests do not look at.
ScriptedPrompt& silentPrompt() {
    static ScriptedPrompt prompt;
    return prompt;
}

struct QueueState {
    std::vector<std::string> lines;
    std::map<std::string, std::string> files; // queue text -> bytes, job files only
};

QueueState snapshot(const std::filesystem::path& dataDir) {
    QueueState s;
    s.lines = parseIndexLines(readBytes(indexPath(dataDir)));
    for (const auto& e : std::filesystem::directory_iterator(queueDirectory(dataDir))) {
        const std::string name = e.path().filename().string();
        if (hasExtension(name, kJobExtension))
            s.files[std::string(kQueueDir) + name] = readBytes(e.path());
    }
    return s;
}

bool readsWhole(const std::string& bytes) {
    CJob job(kForReading);
    return job.parse(bytes);
}

enum class Op { Add, Remove, MoveUp, Hold, Rename };
const char* opName(Op op) {
    static const char* names[] = {"add", "remove", "move up", "hold", "rename"};
    return names[int(op)];
}

// Runs in the child: the command as the console or the command line runs it.
int runCommand(const std::filesystem::path& dataDir, Op op, std::size_t target,
               const std::string& text) {
    CJobQueue queue(dataDir);
    if (!queue.LoadIndex(true))
        return 2;
    ScriptedPrompt prompt;
    CJob* job = target < queue.size() ? queue.at(target) : nullptr;
    std::vector<CJob*> one{job};
    switch (op) {
    case Op::Add: {
        auto set = plainSet(2, "Crash");
        return addJobForSet(*set, queue) ? 0 : 1;
    }
    case Op::Remove:
        return RemoveAskedJobs(queue, one, prompt) == RemoveJobsResult::Removed ? 0 : 1;
    case Op::MoveUp:
        return job && MoveJobUp(queue, *job) ? 0 : 1;
    case Op::Hold:
        return HoldJobs(queue, one, silentPrompt()) ? 0 : 1;
    case Op::Rename:
        return job && RenameJob(queue, *job, text, prompt) ? 0 : 1;
    }
    return 3;
}

std::string withHeader(std::string bytes, Op op, const std::string& text) {
    if (op == Op::Hold) {
        bytes[job_header::kStatusAt] = char(std::uint8_t(bytes[job_header::kStatusAt]) | JOB_HELD);
    } else {
        FixedText<job_header::kDescriptionSize> desc;
        desc.assign(text);
        bytes.replace(job_header::kDescriptionAt, desc.bytes.size(), desc.bytes.data(),
                      desc.bytes.size());
    }
    return bytes;
}

// Checks `after` against the two states a command may leave; returns a
// description of what is wrong, empty when all is well.
std::string check(const QueueState& before, const QueueState& after, Op op, std::size_t target,
                  const std::string& text) {
    for (const std::string& line : after.lines) {
        auto it = after.files.find(line);
        if (it == after.files.end())
            return "dangling line " + line;
        if (!readsWhole(it->second))
            return "listed file does not read whole: " + line;
    }
    std::vector<std::string> changed = before.lines;
    std::string touched; // the one file whose content may change
    switch (op) {
    case Op::Add:
        if (after.lines.size() == before.lines.size() + 1) {
            changed.push_back(after.lines.back());
            if (before.files.count(after.lines.back()))
                return "the new job reused the name of a file " + after.lines.back();
        }
        break;
    case Op::Remove:
        changed.erase(changed.begin() + std::ptrdiff_t(target));
        break;
    case Op::MoveUp:
        std::swap(changed[target], changed[target - 1]);
        break;
    case Op::Hold:
    case Op::Rename:
        touched = before.lines[target];
        break;
    }
    if (after.lines != before.lines && after.lines != changed)
        return "the index is neither the old nor the new one";
    for (const std::string& line : after.lines) {
        auto was = before.files.find(line);
        if (was == before.files.end())
            continue; // the added job, checked above
        const std::string& now = after.files.at(line);
        if (now == was->second)
            continue;
        if (line != touched || now != withHeader(was->second, op, text))
            return "a listed file changed that the command does not write: " + line;
    }
    return {};
}

TEST(QueueCrash, AWriterKilledAtAnyPointLeavesTheOldOrTheNewQueue) {
    int iterations = 300;
    if (const char* env = std::getenv("OBRIX_QUEUE_CRASH_ITERATIONS"))
        iterations = std::max(1, std::atoi(env));
    TempDir dir;
    {
        CJobQueue queue(dir.path());
        auto set = plainSet(2, "Start");
        for (int i = 0; i < 3; ++i)
            ASSERT_NE(addJobForSet(*set, queue), nullptr);
    }
    std::mt19937 rng(20261221);
    int killedMidway = 0, finished = 0, unchanged = 0;
    for (int i = 0; i < iterations; ++i) {
        const QueueState before = snapshot(dir.path());
        const std::size_t jobs = before.lines.size();
        Op op = Op(rng() % 5);
        if (jobs < 2)
            op = Op::Add;
        else if (jobs > 6 && op == Op::Add)
            op = Op::Remove;
        std::size_t target = jobs ? rng() % jobs : 0;
        if (op == Op::MoveUp && target == 0)
            target = 1;
        const std::string text = "Renamed " + std::to_string(i);

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ::_exit(runCommand(dir.path(), op, target, text));
        // Somewhere from before the command starts to after it ends.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 6000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (WIFSIGNALED(status))
            ++killedMidway;
        else if (WEXITSTATUS(status) == 0)
            ++finished;
        else
            ADD_FAILURE() << opName(op) << " failed without being killed, at " << i;

        const QueueState after = snapshot(dir.path());
        if (after.lines == before.lines)
            ++unchanged;
        const std::string fault = check(before, after, op, target, text);
        ASSERT_TRUE(fault.empty())
            << "after " << opName(op) << " of job " << target << " (" << i << "): " << fault;
    }
    // Writers killed between making a job file and listing it leave
    // orphans; once they are old, the next index write removes them all.
    auto orphans = [&] {
        const QueueState now = snapshot(dir.path());
        std::size_t n = 0;
        for (const auto& [file, bytes] : now.files)
            n += std::find(now.lines.begin(), now.lines.end(), file) == now.lines.end();
        return n;
    };
    RecordProperty("orphans_before_next_write", int(orphans()));
    {
        ScopedQueueFileClock later([] {
            return std::filesystem::file_time_type::clock::now() + kOrphanJobAge +
                   std::chrono::minutes(1);
        });
        CJobQueue queue(dir.path());
        ASSERT_TRUE(queue.LoadIndex(true));
        ASSERT_NE(addJobForSet(*plainSet(1, "After"), queue), nullptr);
    }
    EXPECT_EQ(orphans(), 0u);
    RecordProperty("killed_midway", killedMidway);
    RecordProperty("finished", finished);
    RecordProperty("index_unchanged", unchanged);
    EXPECT_GT(killedMidway, 0);
}

} // namespace
