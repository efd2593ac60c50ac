/*
 * Runs the job list's commands against a real queue directory and checks where their outcome
 * shows: the job in memory, its file, the index and the messages given to the prompt. Commands on
 * a selection take a vector of plain job pointers, where null stands for a row without a job.
 * ScriptedPrompt plays the user: an answer is queued before the command that asks, and what was
 * shown is kept for checking. Failures are provoked through the file system, with a missing or
 * read-only file or a directory in the way of a write.
 */
#include "core/queue/QueueTestData.h"
#include "monitor/MasterStatus.h"
#include "queue/JobQueue.h"
#include "queue/JobViewCommands.h"
#include "support/ScriptedPrompt.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

using namespace obrix;
using namespace obrix::test;
using Answer = Prompt::Answer;
using Icon = Prompt::Icon;

namespace {

// A queue of three jobs written to their files and listed in the index.
class JobViewCommandsTest : public ::testing::Test {
protected:
    TempDir dir;
    CJobQueue queue{dir.path()};
    ScriptedPrompt prompt;
    std::unique_ptr<CSet> set = plainSet(2, "Lab");
    // Plain pointers to jobs the queue owns. Once a command has removed a job, its pointer must
    // not be followed any more.
    CJob* a = nullptr;
    CJob* b = nullptr;
    CJob* c = nullptr;

    void SetUp() override {
        a = &addWrittenJob(queue, *set, "0000000A.zqj");
        b = &addWrittenJob(queue, *set, "0000000B.zqj");
        c = &addWrittenJob(queue, *set, "0000000C.zqj");
        a->szDesc.assign("Job 1 (Set: Lab)");
        b->szDesc.assign("Job 2 (Set: Lab)");
        c->szDesc.assign("Job 3 (Set: Lab)");
        // The descriptions were set after addWrittenJob wrote the files, so true is needed to
        // write the job files again along with the index.
        ASSERT_TRUE(queue.SaveIndex(true));
    }

    std::string index() const { return readBytes(dir / "jobqueue" / "jobqueue.zqd"); }
    std::filesystem::path file(const CJob* job) const { return *job->nativeFile(); }
    // A job read back from its file.
    std::unique_ptr<CJob> reread(const CJob* job) const {
        // A separate object shows what is on disk, apart from the job in memory. dataDir is set
        // first because szFile is relative to it. The check is EXPECT because ASSERT cannot be
        // used in a function that returns a value.
        auto copy = std::make_unique<CJob>();
        copy->dataDir = dir.path();
        EXPECT_TRUE(copy->ReadJobFile(job->szFile));
        return copy;
    }
};

TEST_F(JobViewCommandsTest, RemovalQuestionNamesOneJobOrTheSelectedItems) {
    std::vector<CJob*> one{b};
    std::vector<CJob*> two{a, c};
    // A single job is named by its description; for two jobs the question gives no names.
    EXPECT_EQ(RemoveJobsQuestion(queue, one),
              "Are you sure you want to remove 'Job 2 (Set: Lab)' from the job queue?");
    EXPECT_EQ(RemoveJobsQuestion(queue, two),
              "Are you sure you want to remove these selected items from the job queue?");

    // A single row without a job asks nothing and removes nothing.
    std::vector<CJob*> none{nullptr};
    // The prompt is not reached, so no answer has to be scripted. NotAsked keeps this apart from
    // Declined, where the user was asked.
    EXPECT_EQ(RemoveJobs(queue, none, prompt), RemoveJobsResult::NotAsked);
    EXPECT_TRUE(prompt.shown.empty());

    // Anything but Yes keeps the jobs and their files.
    prompt.answer(Answer::No);
    EXPECT_EQ(RemoveJobs(queue, two, prompt), RemoveJobsResult::Declined);
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0].icon, Icon::Question);
    EXPECT_TRUE(prompt.shown[0].question);
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_TRUE(std::filesystem::exists(file(a)));
}

TEST_F(JobViewCommandsTest, YesDeletesTheFilesAndRewritesTheIndex) {
    // The paths are taken now because file() follows the job pointer, which is no longer allowed
    // after the removal.
    const auto fileA = file(a);
    const auto fileC = file(c);
    // A master status file of a removed job stays.
    CMasterStatus report;
    report.uidJob = a->uid;
    // writeFile leaves the path it used in szPath, which the last check of the test reads.
    ASSERT_TRUE(report.writeFile(dir.path()));

    prompt.answer(Answer::Yes);
    std::vector<CJob*> two{a, c};
    EXPECT_EQ(RemoveJobs(queue, two, prompt), RemoveJobsResult::Removed);
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_TRUE(queue.contains(b));
    EXPECT_FALSE(std::filesystem::exists(fileA));
    EXPECT_FALSE(std::filesystem::exists(fileC));
    EXPECT_EQ(index(), "jobqueue\\0000000B.zqj\r\n");
    EXPECT_TRUE(std::filesystem::exists(report.szPath));
}

TEST_F(JobViewCommandsTest, AJobGoneFromTheQueueIsAFailedRemovalAndTheOthersGo) {
    // The poller dropped b while its row still stood: its address is never
    // followed, and its line is left to whoever took it out.
    const auto fileA = file(a);
    CJob* gone = b;
    // This takes b out of the list in memory; its line in the index stays.
    ASSERT_TRUE(queue.remove(b));
    std::vector<CJob*> rows{a, gone};
    // No question is put here, so no answer is scripted. One missing job turns the whole result
    // into RemoveFailed although a is removed, and as no message appears, the caller has to look
    // at the result.
    EXPECT_EQ(RemoveAskedJobs(queue, rows, prompt), RemoveJobsResult::RemoveFailed);
    EXPECT_FALSE(queue.contains(a));
    EXPECT_FALSE(std::filesystem::exists(fileA));
    // B is still listed although the queue in memory has lost it. The removal strikes A's line
    // from the index on disk; writing the list from memory over it would have dropped B as well.
    EXPECT_EQ(index(), "jobqueue\\0000000B.zqj\r\njobqueue\\0000000C.zqj\r\n");
    EXPECT_TRUE(prompt.shown.empty());
}

TEST_F(JobViewCommandsTest, IndexFailureAfterRemovalIsReported) {
    // A directory where the index goes cannot be replaced by a file.
    std::filesystem::remove(dir / "jobqueue" / "jobqueue.zqd");
    std::filesystem::create_directories(dir / "jobqueue" / "jobqueue.zqd" / "x");
    prompt.answer(Answer::Yes);
    std::vector<CJob*> one{a};
    EXPECT_EQ(RemoveJobs(queue, one, prompt), RemoveJobsResult::IndexFailed);
    // The prompt recorded the question first, so the error is its last entry.
    ASSERT_EQ(prompt.texts().back(), "Error during job deletion");
    EXPECT_EQ(prompt.shown.back().icon, Icon::Error);
}

TEST_F(JobViewCommandsTest, HoldAndReleaseWriteTheFlagAndStopAtARowWithoutAJob) {
    std::vector<CJob*> mixed{a, c};
    // Hold applies while at least one job is not held, release as soon as one is. Nothing is held
    // yet, so hold alone is possible.
    EXPECT_TRUE(CanHoldJobs(queue, mixed));
    EXPECT_FALSE(CanReleaseJobs(queue, mixed));

    std::vector<CJob*> rows{a, nullptr, c};
    // The empty row ends the work: a stands before it and is held, c stands behind it and is not.
    // Stopping there is no failure, so the result is still true.
    EXPECT_TRUE(HoldJobs(queue, rows, prompt));
    EXPECT_TRUE(a->fStatus & JOB_HELD);
    EXPECT_FALSE(c->fStatus & JOB_HELD);
    EXPECT_TRUE(reread(a)->fStatus & JOB_HELD);
    // One held and one not: both commands apply; Hold then holds both.
    EXPECT_TRUE(CanHoldJobs(queue, mixed));
    EXPECT_TRUE(CanReleaseJobs(queue, mixed));
    EXPECT_TRUE(HoldJobs(queue, mixed, prompt));
    EXPECT_TRUE(c->fStatus & JOB_HELD);
    EXPECT_FALSE(CanHoldJobs(queue, mixed));

    // Releasing clears the held bit and leaves the others, so JOB_READY is still set below.
    EXPECT_TRUE(ReleaseJobs(queue, mixed, prompt));
    EXPECT_FALSE(a->fStatus & JOB_HELD);
    EXPECT_FALSE(reread(c)->fStatus & JOB_HELD);
    EXPECT_TRUE(a->fStatus & JOB_READY);
    EXPECT_TRUE(prompt.shown.empty());
}

TEST_F(JobViewCommandsTest, AReleaseThatCannotBeWrittenKeepsTheJobHeld) {
    std::vector<CJob*> one{b};
    EXPECT_TRUE(HoldJobs(queue, one, prompt));
    // A directory in place of the job file: the whole-file write fails.
    std::filesystem::remove(file(b));
    std::filesystem::create_directories(file(b) / "x");
    // The flag in memory follows the file: since the release did not reach the disk, b stays held.
    // The message names the job by its queue path, not by its description.
    EXPECT_FALSE(ReleaseJobs(queue, one, prompt));
    EXPECT_TRUE(b->fStatus & JOB_HELD);
    ASSERT_EQ(prompt.texts(),
              std::vector<std::string>{"Unable to release job 'jobqueue\\0000000B.zqj'"});
    EXPECT_EQ(prompt.shown[0].icon, Icon::None);
}

TEST_F(JobViewCommandsTest, AHoldOrClearThatCannotBeWrittenIsReported) {
    // The user made the job file read-only: it is not replaced.
    ASSERT_EQ(::chmod(file(b).c_str(), 0444), 0);
    const std::string before = readBytes(file(b));
    std::vector<CJob*> one{b};
    // Each command fails with a message of its own, in the order of the calls. The hold must not
    // show in memory either, as the file does not have it.
    EXPECT_FALSE(HoldJobs(queue, one, prompt));
    EXPECT_FALSE(b->fStatus & JOB_HELD);
    EXPECT_FALSE(ClearJobStatus(queue, one, prompt));
    EXPECT_FALSE(RenameJob(queue, *b, "New name", prompt));
    EXPECT_EQ(prompt.texts(), (std::vector<std::string>{
                                  "Unable to hold job 'jobqueue\\0000000B.zqj'",
                                  "Unable to clear the status of job 'jobqueue\\0000000B.zqj'",
                                  "Unable to rename job 'jobqueue\\0000000B.zqj'"}));
    EXPECT_EQ(readBytes(file(b)), before);
}

TEST_F(JobViewCommandsTest, ClearStatusResetsTheJobAndDeletesOnlyItsStatusFiles) {
    // Both the entries and a computer's own status are marked, because the clear has to reset the
    // two places. RecomputeStatus then brings the job's flags in line, which gives JOB_FAILED.
    for (CJobIndex& e : a->lstEntries)
        e.fStatus = 0xFF;
    a->set.lstComputers.at(0)->status.fStatus = 0xFF;
    a->fStatus |= JOB_HELD;
    a->RecomputeStatus();
    ASSERT_TRUE(a->fStatus & JOB_FAILED);
    // As the master and an earlier hold left the file.
    ASSERT_TRUE(a->WriteJobFile());
    CMasterStatus mine, other;
    // The two reports belong to different jobs, a and b. Clearing a has to find its own report and
    // leave the one for b.
    mine.uidMaster = Uid{0x100, 1, 0};
    mine.uidJob = a->uid;
    other.uidMaster = Uid{0x200, 2, 0};
    other.uidJob = b->uid;
    ASSERT_TRUE(mine.writeFile(dir.path()));
    ASSERT_TRUE(other.writeFile(dir.path()));

    std::vector<CJob*> rows{a};
    EXPECT_TRUE(ClearJobStatus(queue, rows, prompt));
    // The hold outlives the clear while JOB_FAILED goes. The same value is expected in the file
    // further down, so the reset is not confined to memory.
    EXPECT_EQ(a->fStatus, JOB_READY | JOB_HELD);
    for (const CJobIndex& e : a->lstEntries)
        EXPECT_EQ(e.fStatus, 0) << e.szName.str();
    EXPECT_EQ(a->set.lstComputers.at(0)->status.fStatus, 0);
    EXPECT_EQ(reread(a)->fStatus, JOB_READY | JOB_HELD);
    EXPECT_FALSE(std::filesystem::exists(mine.szPath));
    EXPECT_TRUE(std::filesystem::exists(other.szPath));
}

TEST_F(JobViewCommandsTest, MovesRewriteTheIndexOnly) {
    const auto before = readBytes(file(a));
    // The first job has no neighbour above and the last none below, so these moves change nothing
    // and return false.
    EXPECT_FALSE(MoveJobUp(queue, *a));
    EXPECT_FALSE(MoveJobDown(queue, *c));
    EXPECT_TRUE(MoveJobDown(queue, *a));
    EXPECT_EQ(index(),
              "jobqueue\\0000000B.zqj\r\njobqueue\\0000000A.zqj\r\njobqueue\\0000000C.zqj\r\n");
    // c goes from position 2 to 1, which makes the order B, C, A.
    EXPECT_TRUE(MoveJobUp(queue, *c));
    EXPECT_EQ(queue.indexOf(c), 1);
    // The order is kept in the index alone, so a move leaves the job file's bytes as they were.
    EXPECT_EQ(readBytes(file(a)), before);
}

TEST_F(JobViewCommandsTest, RenameTakesAtMost79Characters) {
    // 79 is the longest text accepted and 80 the first length refused. The refusal changes
    // nothing, so the 79 characters are still in place afterwards.
    const std::string longest(79, 'd');
    EXPECT_TRUE(RenameJob(queue, *a, longest, prompt));
    EXPECT_EQ(reread(a)->szDesc.str(), longest);

    EXPECT_FALSE(RenameJob(queue, *a, std::string(80, 'e'), prompt));
    EXPECT_EQ(prompt.texts(),
              std::vector<std::string>{"Error: Maximum job description length is 79 characters"});
    EXPECT_EQ(prompt.shown[0].icon, Icon::Exclamation);
    EXPECT_EQ(a->szDesc.str(), longest);

    // An empty name is refused silently: the message count stays at the one from the attempt
    // above.
    EXPECT_FALSE(RenameJob(queue, *a, "", prompt));
    EXPECT_EQ(prompt.shown.size(), 1u);
}

TEST_F(JobViewCommandsTest, RenameKeepsTheTextWhenTheHeaderCannotBeWritten) {
    std::filesystem::remove(file(b));
    EXPECT_FALSE(RenameJob(queue, *b, "Nightly", prompt));
    // Unlike a failed hold or release, a failed rename is not undone in memory. The job carries
    // the new text although no file holds it, and the false result is what tells the caller.
    EXPECT_EQ(b->szDesc.str(), "Nightly");
    EXPECT_EQ(prompt.texts(),
              std::vector<std::string>{"Unable to rename job 'jobqueue\\0000000B.zqj'"});
}

} // namespace
