/*
 * Tests the job queue on disk in layers: first the free functions that choose file names, turn
 * index text into native paths and split the index into lines, then CJobQueue itself. The queue
 * tests share a fixture whose queue works in its own temporary directory. Typically jobs go in
 * through addWrittenJob, SaveIndex puts the list on disk, and a second CJobQueue on the same
 * directory or a plain byte comparison shows what was stored. The flag given to SaveIndex and
 * LoadIndex decides whether the job files take part as well as the index.
 */
#include "core/queue/QueueTestData.h"
#include "queue/JobQueue.h"
#include "queue/QueuePaths.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace obrix;
using namespace obrix::test;

namespace {

TEST(QueuePaths, UniqueFileNameFromTheUid) {
    TempDir dir;
    std::filesystem::create_directories(dir / "jobqueue");
    // The name is four hex digits from the low half of the first number, 0x3A2B1C0D giving 1C0D,
    // then four from the milliseconds, 500 giving 01F4.
    const Uid uid{0x3A2B1C0D, 500, 7};
    EXPECT_EQ(MakeUniqueFileName(uid, "jobqueue\\", "zqj", dir.path()), "jobqueue\\1C0D01F4.zqj");
    writeBytes(dir / "jobqueue" / "1C0D01F4.zqj", "x");
    // A taken name adds the milliseconds once more: 500 becomes 1000, which is 03E8, and the next
    // try below is 1500, which is 05DC.
    EXPECT_EQ(MakeUniqueFileName(uid, "jobqueue\\", "zqj", dir.path()), "jobqueue\\1C0D03E8.zqj");
    // A directory of that name counts as taken too.
    std::filesystem::create_directory(dir / "jobqueue" / "1C0D03E8.zqj");
    EXPECT_EQ(MakeUniqueFileName(uid, "jobqueue\\", "zqj", dir.path()), "jobqueue\\1C0D05DC.zqj");
    // The extension is part of the name that is looked up, so 01F4 is still free for zst.
    EXPECT_EQ(MakeUniqueFileName(uid, "jobqueue\\", "zst", dir.path()), "jobqueue\\1C0D01F4.zst");

    // With 0 milliseconds every candidate would be the same; the search moves on.
    const Uid whole{0x3A2B1C0D, 0, 0};
    // The search yields 1 first although 1C0D0000 is free here, and steps on to 2 once that is
    // taken.
    EXPECT_EQ(MakeUniqueFileName(whole, "jobqueue\\", "zqj", dir.path()), "jobqueue\\1C0D0001.zqj");
    writeBytes(dir / "jobqueue" / "1C0D0001.zqj", "x");
    EXPECT_EQ(MakeUniqueFileName(whole, "jobqueue\\", "zqj", dir.path()), "jobqueue\\1C0D0002.zqj");
}

// Index text becomes a path when it is the queue directory, a separator and one plain file name.
// Directory case, either kind of slash and a doubled separator are tolerated, and the result
// spells the directory in lower case. Climbing out, nesting deeper, absolute paths, drive letters
// and a missing directory or file name give no path.
TEST(QueuePaths, OnlyPlainNamesInsideTheQueueDirectory) {
    const std::filesystem::path base = "/data";
    struct Case {
        const char* text;
        const char* native; // null: refused
    };
    const Case cases[] = {
        {"jobqueue\\1C0D01F4.zqj", "/data/jobqueue/1C0D01F4.zqj"},
        {"JOBQUEUE\\a.zst", "/data/jobqueue/a.zst"},
        {"jobqueue/a.zqj", "/data/jobqueue/a.zqj"},
        {"jobqueue\\\\a.zqj", "/data/jobqueue/a.zqj"},
        {"jobqueue\\..", nullptr},
        {"jobqueue\\", nullptr},
        {"jobqueue\\a\\b.zqj", nullptr},
        {"..\\jobqueue\\a.zqj", nullptr},
        {"\\etc\\passwd", nullptr},
        {"/etc/passwd", nullptr},
        {"C:\\jobqueue\\a.zqj", nullptr},
        {"a.zqj", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto p = queueFilePath(base, c.text);
        if (c.native) {
            // ASSERT leaves the test here, because the next line would otherwise read through an
            // empty result.
            ASSERT_TRUE(p);
            EXPECT_EQ(p->string(), c.native);
        } else {
            EXPECT_FALSE(p);
        }
    }
}

// A lone LF stays inside its line, and text after the last CR is lost. The character after CR goes
// unseen, so in the case with X the X vanishes just as LF would. Each line is also cut at its
// first NUL and at 1023 characters.
TEST(IndexLines, CrEndsALineAndTheNextCharacterIsDropped) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // The case with a NUL spells out its length, 7, because a std::string built from the bare
    // literal would stop after ab.
    const Case cases[] = {
        {"", {}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\nlast", {"a"}},
        {"a\r\nb\r", {"a", "b"}},
        {"a\rXb\r\n", {"a", "b"}},
        {"\r\n\r\n", {"", ""}},
        {"a\nb\r\n", {"a\nb"}},
        {std::string("ab\0cd\r\n", 7), {"ab"}},
        {std::string(1500, 'x') + "\r\n", {std::string(1023, 'x')}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseIndexLines(c.text), c.lines) << c.text;
}

// Raw lines keep what parseIndexLines cuts off, so an index written back from them loses nothing.
// indexLineText gives the shortened reading of a raw line when its text is needed.
TEST(IndexLines, RawLinesAreKeptWholeAndWrittenBackByteForByte) {
    const std::string longLine(1500, 'x');
    const std::string text =
        "jobqueue\\A.zqj\r\n" + longLine + "\r\n" + std::string("ab\0cd\r\n", 7) + "\r\n";
    const auto raw = splitRawIndexLines(text);
    // The fourth line is empty: the closing CR LF follows directly on the one that ends the NUL
    // line.
    ASSERT_EQ(raw.size(), 4u);
    EXPECT_EQ(raw[1], longLine);
    EXPECT_EQ(raw[2], std::string("ab\0cd", 5));
    EXPECT_EQ(indexLineText(raw[1]).size(), kMaxIndexLine);
    EXPECT_EQ(indexLineText(raw[2]), "ab");
    EXPECT_EQ(encodeIndexLines(raw), text);
    EXPECT_EQ(encodeIndexLines(std::vector<std::string>{}), "");
}

class JobQueueTest : public ::testing::Test {
protected:
    // The directory is declared before the queue, so it exists when the queue is given its path
    // and is destroyed after it.
    TempDir dir;
    CJobQueue queue{dir.path()};
    std::filesystem::path index() { return dir / "jobqueue" / "jobqueue.zqd"; }
};

TEST_F(JobQueueTest, TheQueueDirectoryIsMadeAtStart) {
    EXPECT_TRUE(std::filesystem::is_directory(dir / "jobqueue"));
}

TEST_F(JobQueueTest, IndexRoundTripInQueueOrder) {
    auto a = plainSet(2, "A");
    auto b = plainSet(1, "B");
    CJob& ja = addWrittenJob(queue, *a, "00000001.zqj");
    CJob& jb = addWrittenJob(queue, *b, "00000002.zqj");
    // The move makes the list order differ from both the order of adding and the file names, so
    // the index has to follow the list.
    ASSERT_TRUE(queue.MoveUp(&jb));
    ASSERT_TRUE(queue.SaveIndex(false));
    EXPECT_EQ(readBytes(index()), "jobqueue\\00000002.zqj\r\njobqueue\\00000001.zqj\r\n");

    CJobQueue other(dir.path());
    ASSERT_TRUE(other.LoadIndex(true));
    ASSERT_EQ(other.size(), 2u);
    // The uids and entries come from the job files, as the index holds nothing but paths.
    // SaveIndex(false) did not write those files; addWrittenJob had done so.
    EXPECT_EQ(other.at(0)->uid, jb.uid);
    EXPECT_EQ(other.at(1)->uid, ja.uid);
    EXPECT_EQ(other.at(1)->szFile, "jobqueue\\00000001.zqj");
    EXPECT_EQ(other.at(1)->lstEntries.size(), 2u);
    EXPECT_EQ(other.at(0)->dataDir, dir.path());

    // Without job files only the paths are known.
    CJobQueue paths(dir.path());
    ASSERT_TRUE(paths.LoadIndex(false));
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_TRUE(paths.at(0)->lstEntries.empty());
}

TEST_F(JobQueueTest, LastLineWithoutCrLfIsLost) {
    auto a = plainSet(1);
    addWrittenJob(queue, *a, "00000001.zqj");
    writeBytes(index(), "jobqueue\\00000001.zqj\r\njobqueue\\00000002.zqj");
    // The queue already holds one job. A size of 1 afterwards shows that loading replaces the list
    // and that the unterminated second line is not taken.
    ASSERT_TRUE(queue.LoadIndex(true));
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.at(0)->szFile, "jobqueue\\00000001.zqj");
}

TEST_F(JobQueueTest, MissingIndexFailsAndKeepsTheQueue) {
    auto a = plainSet(1);
    addWrittenJob(queue, *a, "00000001.zqj");
    // No index has been saved yet. The load reports that and leaves the list alone instead of
    // emptying it.
    EXPECT_FALSE(queue.LoadIndex(true));
    EXPECT_EQ(queue.size(), 1u);
}

// A job file that cannot be read keeps its job listed and is never
// replaced by the job's incomplete content.
TEST_F(JobQueueTest, UnreadJobStaysListedAndItsFileIsKept) {
    auto a = plainSet(2, "A");
    auto b = plainSet(1, "B");
    addWrittenJob(queue, *a, "00000001.zqj");
    addWrittenJob(queue, *b, "00000002.zqj");
    ASSERT_TRUE(queue.SaveIndex(true));
    std::string newer = readBytes(dir / "jobqueue" / "00000001.zqj");
    // Two kinds of unreadable file: one with a changed first byte, and below one cut off after 120
    // bytes.
    newer[0] = 2;
    writeBytes(dir / "jobqueue" / "00000001.zqj", newer);
    const std::string cut = readBytes(dir / "jobqueue" / "00000002.zqj").substr(0, 120);
    writeBytes(dir / "jobqueue" / "00000002.zqj", cut);

    CJobQueue loaded(dir.path());
    ASSERT_TRUE(loaded.LoadIndex(true));
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_FALSE(loaded.at(0)->contentComplete());
    EXPECT_EQ(loaded.at(0)->szFile, "jobqueue\\00000001.zqj");
    EXPECT_FALSE(loaded.at(1)->contentComplete());

    auto c = plainSet(1, "C");
    addWrittenJob(loaded, *c, "00000003.zqj");
    // Passing over the two unread jobs does not count as a failure, so the save still succeeds and
    // lists them beside the new one.
    EXPECT_TRUE(loaded.SaveIndex(true));
    EXPECT_EQ(readBytes(dir / "jobqueue" / "00000001.zqj"), newer);
    EXPECT_EQ(readBytes(dir / "jobqueue" / "00000002.zqj"), cut);
    EXPECT_EQ(readBytes(index()),
              "jobqueue\\00000001.zqj\r\njobqueue\\00000002.zqj\r\njobqueue\\00000003.zqj\r\n");
}

TEST_F(JobQueueTest, IndexNamesEveryJobWhenAJobFileCannotBeWritten) {
    auto a = plainSet(1);
    addWrittenJob(queue, *a, "00000001.zqj");
    addWrittenJob(queue, *a, "00000002.zqj");
    addWrittenJob(queue, *a, "00000003.zqj");
    ASSERT_TRUE(queue.SaveIndex(true));
    const std::string third = readBytes(dir / "jobqueue" / "00000003.zqj");
    // A directory in place of the second job's file makes its write fail.
    std::filesystem::remove(dir / "jobqueue" / "00000002.zqj");
    std::filesystem::create_directory(dir / "jobqueue" / "00000002.zqj");
    std::filesystem::create_directory(dir / "jobqueue" / "00000002.zqj" / "x");
    // The result reports the failed job file, yet the index is still written with all three lines.
    // Dropping the second line would unlist a job merely because its file could not be written.
    EXPECT_FALSE(queue.SaveIndex(true));
    EXPECT_EQ(readBytes(index()),
              "jobqueue\\00000001.zqj\r\njobqueue\\00000002.zqj\r\njobqueue\\00000003.zqj\r\n");
    EXPECT_EQ(readBytes(dir / "jobqueue" / "00000003.zqj"), third);
}

TEST_F(JobQueueTest, ListOperations) {
    auto set = plainSet(1);
    auto owned = std::make_unique<CJob>(*set);
    CJob* first = owned.get();
    first->szFile = "jobqueue\\AbC.zqj";
    ASSERT_TRUE(queue.append(owned));
    EXPECT_EQ(first->dataDir, dir.path());
    // This makes a second owner of a job the queue already owns. The refused append leaves the
    // pointer here, so it must be released before it goes out of scope, or the job would be
    // deleted twice.
    std::unique_ptr<CJob> again(first);
    EXPECT_FALSE(queue.append(again)); // listed already; the caller keeps it
    (void)again.release();
    auto second = std::make_unique<CJob>();
    CJob* two = second.get();
    queue.append(second);

    EXPECT_TRUE(queue.contains(first));
    EXPECT_EQ(queue.findByUid(two->uid), two);
    EXPECT_EQ(queue.findByUid(NewUid()), nullptr);
    // Paths are matched without regard to case, in the directory, the name and the extension.
    EXPECT_EQ(queue.findByPath("JOBQUEUE\\abc.ZQJ"), first);
    EXPECT_EQ(queue.findByPath("jobqueue\\abd.zqj"), nullptr);

    EXPECT_FALSE(queue.MoveUp(first)); // the first job does not move
    EXPECT_EQ(queue.indexOf(first), 0);
    EXPECT_TRUE(queue.MoveDown(first));
    EXPECT_EQ(queue.indexOf(first), 1);
    EXPECT_TRUE(queue.MoveUp(first));
    EXPECT_EQ(queue.indexOf(first), 0);

    EXPECT_TRUE(queue.remove(first));
    EXPECT_FALSE(queue.contains(first));
    EXPECT_FALSE(queue.remove(first));
    queue.clear();
    EXPECT_TRUE(queue.empty());
}

TEST_F(JobQueueTest, ProcessWideQueueIsSetByItsOwner) {
    EXPECT_EQ(processJobQueue(), nullptr);
    {
        CJobQueue app(dir.path());
        // The registration is a plain pointer to a local queue. It has to be cleared when app is
        // destroyed, or processJobQueue would hand out a dangling pointer.
        setProcessJobQueue(&app);
        EXPECT_EQ(processJobQueue(), &app);
    }
    EXPECT_EQ(processJobQueue(), nullptr); // cleared when it goes
}

} // namespace
