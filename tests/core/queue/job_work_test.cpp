#include "core/queue/QueueTestData.h"
#include "queue/JobWork.h"
#include "queue/QueueDirectoryWrites.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace obrix {
namespace {

using namespace obrix::test;

// What the master program and its stand-in both do around a job, on a
// queue of three written and listed jobs.
class JobWorkTest : public ::testing::Test {
protected:
    TempDir dir;
    CJobQueue queue{dir.path()};
    std::unique_ptr<CSet> set = plainSet(2, "Lab");
    CJob* a = nullptr;
    CJob* b = nullptr;
    CJob* c = nullptr;

    void SetUp() override {
        a = &addWrittenJob(queue, *set, "0000000A.zqj");
        b = &addWrittenJob(queue, *set, "0000000B.zqj");
        c = &addWrittenJob(queue, *set, "0000000C.zqj");
        ASSERT_TRUE(queue.SaveIndex(false));
    }
    // The job's file as the console changes it meanwhile.
    std::unique_ptr<CJob> onDisk(const CJob& job) {
        auto j = std::make_unique<CJob>(kForReading);
        j->dataDir = dir.path();
        EXPECT_TRUE(j->ReadJobFile(job.szFile));
        return j;
    }
    void unlist(const CJob& job) {
        auto lines = readIndexLinesNow(dir.path());
        ASSERT_TRUE(lines);
        std::erase_if(*lines, [&](const std::string& l) { return indexLineNames(l, job.szFile); });
        ASSERT_TRUE(writeIndexLines(dir.path(), *lines));
    }
};

TEST_F(JobWorkTest, NextJobIsTheFirstReadWholeUnheldUnfinishedAndNotGivenUp) {
    EXPECT_EQ(nextJob(queue, {}), a);
    a->fStatus |= JOB_HELD;
    EXPECT_EQ(nextJob(queue, {}), b);
    for (CJobIndex& e : b->lstEntries)
        e.fStatus = status_code::kFinished;
    EXPECT_EQ(nextJob(queue, {}), c);
    EXPECT_EQ(nextJob(queue, GivenUpJobs{c->uid}), nullptr);
    c->markNotRead();
    EXPECT_EQ(nextJob(queue, {}), nullptr);
}

TEST_F(JobWorkTest, AJobMayStartOnlyWhileListedUnheldAndStillItsFile) {
    EXPECT_TRUE(jobMayStart(*a));
    // Held at the console after the queue was read.
    ASSERT_TRUE(rewriteJobHeaderFields(*a, nullptr, true));
    EXPECT_FALSE(a->fStatus & JOB_HELD);
    EXPECT_FALSE(jobMayStart(*a));
    // Taken out of the index; its file left behind.
    unlist(*b);
    EXPECT_FALSE(jobStillListed(*b));
    EXPECT_FALSE(jobMayStart(*b));
    // Its file replaced by another job's.
    CJob other(*set);
    other.dataDir = dir.path();
    ASSERT_TRUE(other.WriteJobFile(c->szFile));
    EXPECT_TRUE(jobStillListed(*c));
    EXPECT_FALSE(jobMayStart(*c));
}

TEST_F(JobWorkTest, TheStatusWriteWorksOnTheFileAsItIsNow) {
    FixedText<80> renamed;
    renamed.assign("Renamed at the console");
    ASSERT_TRUE(rewriteJobHeaderFields(*a, &renamed, true));
    const Uid first = a->set.lstComputers[0].uid;
    ASSERT_TRUE(writeJobStatus(*a, [&](CJob& j) {
        j.findEntry(first)->fStatus = status_code::kSending;
        j.set.findComputer(first)->status.fStatus = status_code::kSending;
    }));
    auto now = onDisk(*a);
    EXPECT_EQ(now->szDesc.view(), "Renamed at the console");
    EXPECT_TRUE(now->fStatus & JOB_HELD);
    EXPECT_TRUE(now->fStatus & JOB_PROCESSING);
    EXPECT_EQ(now->findEntry(first)->fStatus, status_code::kSending);

    // Nothing is written for a job no longer listed, nor over another job.
    unlist(*b);
    const std::string before = readBytes(dir / "jobqueue" / "0000000B.zqj");
    bool called = false;
    EXPECT_FALSE(writeJobStatus(*b, [&](CJob&) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_EQ(readBytes(dir / "jobqueue" / "0000000B.zqj"), before);
    CJob other(*set);
    other.dataDir = dir.path();
    ASSERT_TRUE(other.WriteJobFile(c->szFile));
    EXPECT_FALSE(writeJobStatus(*c, [&](CJob&) { called = true; }));
    EXPECT_FALSE(called);
}

} // namespace
} // namespace obrix
