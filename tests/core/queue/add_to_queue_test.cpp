/*
 * Runs AddSetToQueue against a queue in a temporary directory, with scripted answers in place of a
 * user and counting hooks in place of the set's save, image check and review. The set has to pass
 * those hooks before a job is appended, written and listed in the index. The tests therefore look
 * at both sides of a refusal: which prompts appeared, and that the queue kept its size.
 */
#include "core/queue/QueueTestData.h"
#include "monitor/StatusPoller.h"
#include "queue/AddToQueue.h"
#include "queue/JobQueue.h"
#include "support/FakeRetryTiming.h"
#include "support/ScriptedPrompt.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace obrix;
using namespace obrix::test;
using Answer = Prompt::Answer;
using Icon = Prompt::Icon;

namespace {

void addDescribedJob(CJobQueue& queue, const char* desc) {
    auto job = std::make_unique<CJob>();
    job->szDesc.assign(desc);
    queue.append(job);
}

// Numbers are matched as text, and gaps are not filled. With jobs 1 and 3 the next number is 4,
// not the free 2. A lone "Job 21" gives 3, because "Job 2" is found inside its description and 21
// is not taken as a number.
TEST(JobNumbering, SubstringRule) {
    TempDir dir;
    CJobQueue queue(dir.path());
    EXPECT_EQ(NextJobNumber(queue), 1);
    addDescribedJob(queue, "Job 1 (Set: A)");
    addDescribedJob(queue, "Job 3 (Set: B)");
    EXPECT_EQ(NextJobNumber(queue), 4);

    CJobQueue single(dir.path());
    addDescribedJob(single, "Job 21 (Set: A)");
    EXPECT_EQ(NextJobNumber(single), 3);
}

// 79 characters and a terminating zero fill the 80-byte description field of a job. One letter
// more drops the whole set name instead of cutting it.
TEST(JobNumbering, LongSetNamesGiveTheShortDescription) {
    EXPECT_EQ(JobDescription(4, "Lab"), "Job 4 (Set: Lab)");
    // "Job 4 (Set: " is 12 characters and ")" one more: 66 fit, 67 do not.
    EXPECT_EQ(JobDescription(4, std::string(66, 'n')).size(), 79u);
    EXPECT_EQ(JobDescription(4, std::string(67, 'n')), "Job 4");
}

class AddToQueueTest : public ::testing::Test {
protected:
    TempDir dir;
    CJobQueue queue{dir.path()};
    ScriptedPrompt prompt;
    CStatusPoller poller{queue};
    int notified = 0;
    int saves = 0;
    bool imageValid = true;
    int reviews = 0;
    std::unique_ptr<CSet> set = plainSet(3, "Lab");

    void SetUp() override {
        // Five bytes of text are enough for a base image here: the file has to exist, but the
        // revalidate hook answers whether it fits.
        writeBytes(dir / "base.img", "image");
        set->imgBase.szPath.assign((dir / "base.img").string());
        set->szFile = (dir / "lab.zqs").string();
        ASSERT_TRUE(set->save());
        poller.RegisterWindow(this, [this] { ++notified; });
    }

    // The hooks capture the fixture, so a test can steer them through imageValid even after the
    // context is made. A review repairs both the path and imageValid, which lets a repeated check
    // pass. With canReview false reviewBaseImage stays empty, and a bad image then ends in a
    // notice without a question.
    AddToQueueContext context(bool canReview = true) {
        AddToQueueContext ctx{queue, prompt, &poller, {}, {}, {}};
        ctx.saveSet = [this](CSet& s) {
            ++saves;
            return s.save(dir / "saved.zqs");
        };
        ctx.revalidate = [this](CImageRef&) { return imageValid; };
        if (canReview)
            ctx.reviewBaseImage = [this](CSet& s) {
                ++reviews;
                s.imgBase.szPath.assign((dir / "base.img").string());
                imageValid = true;
                return true;
            };
        return ctx;
    }
};

TEST_F(AddToQueueTest, QueuesAJobWithItsFileAndIndex) {
    // The old job has an index line but no file on disk. It makes the new number 3, and a save
    // that rewrote every job would create its file and fail the last check.
    addDescribedJob(queue, "Job 2 (Set: Old)");
    queue.at(0)->szFile = "jobqueue\\00000001.zqj";
    writeBytes(dir / "jobqueue" / "jobqueue.zqd", "jobqueue\\00000001.zqj\r\n");
    const std::string before = readBytes(dir / "jobqueue" / "jobqueue.zqd");
    ASSERT_TRUE(AddSetToQueue(*set, context()));
    EXPECT_TRUE(prompt.shown.empty());
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(notified, 1);
    ASSERT_EQ(queue.size(), 2u);
    CJob& job = *queue.at(1);
    EXPECT_EQ(job.szDesc.str(), "Job 3 (Set: Lab)");
    EXPECT_EQ(job.fStatus, JOB_READY);
    char expected[32];
    // The name joins the low 16 bits of the seconds and the milliseconds in hex, with 0
    // milliseconds written as 1: seconds 0x12345678 and millis 0 give "jobqueue\56780001.zqj".
    std::snprintf(expected, sizeof expected, "jobqueue\\%04X%04X.zqj", job.uid.seconds & 0xFFFF,
                  unsigned(job.uid.millis ? job.uid.millis : 1));
    EXPECT_EQ(job.szFile, expected);
    EXPECT_NE(job.set.uid.seconds, 0u);
    EXPECT_EQ(job.set.uid, set->uid);

    const std::string b = readBytes(*job.nativeFile());
    EXPECT_EQ(u32At(b, 98), 3u); // the one write stores the entries
    // The index as it was, with the new line appended; no other job file
    // is written.
    EXPECT_EQ(readBytes(dir / "jobqueue" / "jobqueue.zqd"), before + job.szFile + "\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "jobqueue" / "00000001.zqj"));
}

TEST_F(AddToQueueTest, ASetWithoutFileIsSavedFirst) {
    set->szFile.clear();
    ASSERT_TRUE(AddSetToQueue(*set, context()));
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(std::filesystem::exists(dir / "saved.zqs"));

    auto unsaved = plainSet(1);
    unsaved->imgBase.szPath = set->imgBase.szPath;
    AddToQueueContext ctx = context();
    ctx.saveSet = [](CSet&) { return false; };
    EXPECT_FALSE(AddSetToQueue(*unsaved, ctx));
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0], (ScriptedPrompt::Shown{"Error saving set", Icon::Error, false}));
    EXPECT_EQ(queue.size(), 1u);
}

TEST_F(AddToQueueTest, MissingImageOffersAReview) {
    // imageValid stays true here, so the missing file alone triggers the notice. The first Yes
    // opens the review, the second answers the question that follows it.
    set->imgBase.szPath.assign((dir / "gone.img").string());
    prompt.answer(Answer::Yes);
    prompt.answer(Answer::Yes);
    ASSERT_TRUE(AddSetToQueue(*set, context()));
    EXPECT_EQ(reviews, 1);
    EXPECT_EQ(prompt.texts(), (std::vector<std::string>{kNoticeInvalidImage, kStillAddToQueue}));
    EXPECT_EQ(prompt.shown[0].icon, Icon::Question);
    EXPECT_EQ(queue.size(), 1u);
}

TEST_F(AddToQueueTest, AnyAnswerButYesStops) {
    struct Case {
        const char* what;
        std::vector<Answer> answers;
        int reviews;
    };
    const Case cases[] = {
        {"no", {Answer::No}, 0},
        {"cancel", {Answer::Cancel}, 0},
        {"yes, then no", {Answer::Yes, Answer::No}, 1},
        {"yes, then cancel", {Answer::Yes, Answer::Cancel}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompt.shown.clear();
        reviews = 0;
        // The review in an earlier case sets imageValid back to true, so it is cleared for each
        // case; otherwise the last one would see no notice.
        imageValid = false;
        for (Answer a : c.answers)
            prompt.answer(a);
        EXPECT_FALSE(AddSetToQueue(*set, context()));
        EXPECT_EQ(reviews, c.reviews);
        ASSERT_FALSE(prompt.shown.empty());
        EXPECT_EQ(prompt.shown[0].text, kNoticeChangedImage);
        EXPECT_TRUE(queue.empty());
    }
}

TEST_F(AddToQueueTest, ReviewNotClosedWithOkStops) {
    imageValid = false;
    AddToQueueContext ctx = context();
    ctx.reviewBaseImage = [](CSet&) { return false; };
    prompt.answer(Answer::Yes);
    EXPECT_FALSE(AddSetToQueue(*set, ctx));
    EXPECT_EQ(prompt.shown.size(), 1u);
    EXPECT_TRUE(queue.empty());
}

TEST_F(AddToQueueTest, WithoutAReviewTheNoticeIsReported) {
    set->imgBase.szPath.clear();
    EXPECT_FALSE(AddSetToQueue(*set, context(false)));
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0],
              (ScriptedPrompt::Shown{"Notice: This set contains an invalid image file.",
                                     Icon::Exclamation, false}));
    EXPECT_TRUE(queue.empty());
}

TEST_F(AddToQueueTest, WriteFailureIsReportedAndNothingIsListed) {
    // Without its directory the job file cannot be created. The fake timing stands in for real
    // waits between retries, and the failed job must neither stay in the queue nor reach the
    // window callback.
    std::filesystem::remove_all(dir / "jobqueue");
    FakeRetryTiming timing;
    ScopedRetryTiming scoped(timing);
    EXPECT_FALSE(AddSetToQueue(*set, context()));
    EXPECT_EQ(prompt.texts(), (std::vector<std::string>{"Error adding this set to the job queue"}));
    EXPECT_EQ(prompt.shown[0].icon, Icon::None);
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(notified, 0);
}

} // namespace

namespace {

// Without a check of its own the planner's revalidation decides; a file
// that is no image cannot be used as it is.
TEST_F(AddToQueueTest, ThePlannerChecksTheImageByDefault) {
    // base.img exists but holds only the text "image", so the planner's own check fails and the
    // changed-image notice appears, not the one for a missing file.
    AddToQueueContext ctx = context(false);
    ctx.revalidate = nullptr;
    EXPECT_FALSE(AddSetToQueue(*set, ctx));
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0].text,
              "Notice: The image file specified has changed\nand your current "
              "resizing settings are no longer\nvalid for this new image.");
    EXPECT_TRUE(queue.empty());
}

} // namespace
