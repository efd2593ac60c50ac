/*
 * Pins down the bytes of a job file and how CJob writes, reads and patches them. A file is a
 * 98-byte header, an entry count, one 84-byte entry per computer and then the set record, with two
 * header offsets pointing at the count and the set. Many tests start from addWrittenJob, then
 * change memory or the raw file and compare the two. File names are relative to dataDir, so a job
 * made outside the queue needs dataDir set before it reads or writes.
 */
#include "core/queue/QueueTestData.h"
#include "queue/Job.h"
#include "queue/JobQueue.h"
#include "support/FakeRetryTiming.h"
#include "support/TempDir.h"

#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace obrix;
using namespace obrix::test;

namespace {

class JobFileTest : public ::testing::Test {
protected:
    TempDir dir;
    CJobQueue queue{dir.path()};
    std::filesystem::path native(const std::string& name) { return dir / "jobqueue" / name; }
};

// The header adds up as 1 version byte, 8 of uid, 80 of description, 1 of status and two 4-byte
// offsets, 98 in all. The count takes 4 more, so the entries begin at 102 and two of them end at
// 270, where the set starts. Within an entry come alias and name at 32 bytes each, status, 8 bytes
// of uid, the master byte, 4 of network and 6 of node address, which makes 84.
TEST_F(JobFileTest, TwoComputersLayoutFieldByField) {
    auto set = plainSet(2);
    CJob& job = addWrittenJob(queue, *set, "00000001.zqj");
    job.szDesc.assign("Job 1 (Set: Lab)");
    CJobIndex& e = job.lstEntries[1];
    // An entry at 7 counts as work in progress. WriteJobFile works the job status out anew, which
    // is why byte 89 below also carries JOB_PROCESSING though nothing here sets it.
    e.fStatus = 7;
    e.bMaster = 1;
    e.netAddr = {127, 0, 0, 1};
    e.nodeAddr = {2, 0, 0xA, 0xB, 0xC, 0xD};
    ASSERT_TRUE(job.WriteJobFile());

    const std::string b = readBytes(native("00000001.zqj"));
    const std::string setBytes = setRecord(job.set);
    ASSERT_EQ(b.size(), 98u + 4 + 2 * 84 + setBytes.size());
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(u32At(b, 1), job.uid.seconds);
    EXPECT_EQ(b.substr(9, 80), std::string(job.szDesc.data(), 80));
    EXPECT_EQ(std::uint8_t(b[89]), JOB_READY | JOB_PROCESSING);
    EXPECT_EQ(u32At(b, 90), 98u);
    EXPECT_EQ(u32At(b, 94), 270u);
    EXPECT_EQ(u32At(b, 98), 2u);
    const std::size_t e1 = 102 + 84;
    EXPECT_EQ(std::string(b.data() + e1), "alias2");
    EXPECT_EQ(std::string(b.data() + e1 + 32), "PC2");
    EXPECT_EQ(std::uint8_t(b[e1 + 64]), 7);
    EXPECT_EQ(u32At(b, e1 + 65), job.lstEntries[1].uid.seconds);
    EXPECT_EQ(std::uint8_t(b[e1 + 73]), 1);
    // The length is passed because the text contains zero bytes, at which a plain literal would
    // end.
    EXPECT_EQ(b.substr(e1 + 74, 4), std::string("\x7f\0\0\x01", 4));
    EXPECT_EQ(b.substr(e1 + 78, 6), std::string("\x02\0\x0a\x0b\x0c\x0d", 6));
    EXPECT_EQ(b.substr(270), setBytes);
    EXPECT_EQ(job.nEntriesOffset, 98u);
    EXPECT_EQ(job.nSetOffset, 270u);
    // The named places the console patches and the tests use: the same bytes.
    EXPECT_EQ(job_header::kDescriptionAt, 9u);
    EXPECT_EQ(job_header::kStatusAt, 89u);
    EXPECT_EQ(job_header::kEntriesOffsetAt, 90u);
    EXPECT_EQ(job_header::kSetOffsetAt, 94u);
    EXPECT_EQ(kJobEntryCountAt, 98u);
    EXPECT_EQ(kJobEntriesAt, 102u);
    EXPECT_EQ(kJobEntryStatusAt, 64u);
    EXPECT_EQ(CJobIndex::kStoredSize, 84u);
}

// The patch works on a file held in memory. The bytes before the description and behind the header
// are compared raw, and parsing the result shows that it still reads as the same job with the new
// description and status.
TEST(JobHeaderPatch, ChangesOnlyItsFieldsAndRefusesBytesWithoutAHeader) {
    CJob job;
    job.szDesc.assign("Old");
    job.BuildEntries();
    std::string bytes;
    ASSERT_TRUE(job.serialize(bytes));
    std::vector<std::uint8_t> file(bytes.begin(), bytes.end());
    FixedText<80> desc;
    desc.assign("New name");
    const std::uint8_t held = job.fStatus | JOB_HELD;
    ASSERT_TRUE(patchJobHeader(file, &desc, held));
    EXPECT_EQ(jobHeaderStatus(file), held);
    CJob again;
    ASSERT_TRUE(again.parse(file));
    EXPECT_EQ(again.szDesc.view(), "New name");
    EXPECT_EQ(again.fStatus, held);
    EXPECT_TRUE(again.uid == job.uid);
    // Nothing but the two fields moved.
    std::string patched(file.begin(), file.end());
    EXPECT_EQ(patched.substr(job_header::kSize), bytes.substr(job_header::kSize));
    EXPECT_EQ(patched.substr(0, job_header::kDescriptionAt),
              bytes.substr(0, job_header::kDescriptionAt));

    // At 97 bytes the header is one byte short, so the patch leaves the bytes alone and no status
    // can be read.
    std::vector<std::uint8_t> shortFile(file.begin(), file.begin() + job_header::kSize - 1);
    const auto before = shortFile;
    EXPECT_FALSE(patchJobHeader(shortFile, &desc, held));
    EXPECT_EQ(shortFile, before);
    EXPECT_FALSE(jobHeaderStatus(shortFile));
}

// The first write puts a count of 0 at 98 and the set right behind it at 102. SaveIndex(true)
// writes the job file as well as the index, and the three entries then push the set to 102 + 252 =
// 354.
TEST_F(JobFileTest, FirstWriteStoresNoEntriesAndTheIndexSaveStoresThem) {
    auto set = plainSet(3);
    auto owned = std::make_unique<CJob>(*set);
    CJob& job = *owned;
    queue.append(owned);
    ASSERT_TRUE(job.WriteJobFile("jobqueue\\0000000A.zqj"));
    std::string b = readBytes(native("0000000A.zqj"));
    EXPECT_EQ(u32At(b, kJobEntryCountAt), 0u);
    EXPECT_EQ(u32At(b, job_header::kSetOffsetAt), kJobEntriesAt);
    EXPECT_EQ(b.substr(kJobEntriesAt), setRecord(job.set));
    // The entries exist in memory from now on, and the next write stores them.
    ASSERT_EQ(job.lstEntries.size(), 3u);
    EXPECT_EQ(job.lstEntries[0].szName.str(), "PC1");

    ASSERT_TRUE(queue.SaveIndex(true));
    b = readBytes(native("0000000A.zqj"));
    EXPECT_EQ(u32At(b, kJobEntryCountAt), 3u);
    EXPECT_EQ(u32At(b, job_header::kSetOffsetAt), kJobEntriesAt + 3 * CJobIndex::kStoredSize);
    EXPECT_EQ(readBytes(dir / "jobqueue" / "jobqueue.zqd"), "jobqueue\\0000000A.zqj\r\n");
}

TEST_F(JobFileTest, ReadGivesBackWhatWasWritten) {
    auto set = makeSampleSet(3);
    CJob& job = addWrittenJob(queue, *set, "0000000B.zqj");
    job.szDesc.assign("Job 7 (Set: Lab Computers)");
    // A write recomputes the status, so adding JOB_HELD beforehand also shows that the flag
    // survives it.
    job.fStatus |= JOB_HELD;
    job.lstEntries[2].nodeAddr = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(job.WriteJobFile());

    CJob back;
    back.dataDir = dir.path();
    ASSERT_TRUE(back.ReadJobFile("jobqueue\\0000000B.zqj"));
    EXPECT_TRUE(back.contentComplete());
    EXPECT_EQ(back.uid, job.uid);
    EXPECT_EQ(back.szDesc, job.szDesc);
    EXPECT_EQ(back.fStatus, job.fStatus);
    EXPECT_EQ(back.nEntriesOffset, job_header::kSize);
    EXPECT_EQ(back.nSetOffset, kJobEntriesAt + 3 * CJobIndex::kStoredSize);
    ASSERT_EQ(back.lstEntries.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(back.lstEntries[i], job.lstEntries[i]) << "entry " << i;
    expectSameStoredFields(back.set, job.set);
}

TEST_F(JobFileTest, StoredStatusZeroReadsAsReady) {
    auto set = plainSet(1);
    addWrittenJob(queue, *set, "0000000C.zqj");
    std::string b = readBytes(native("0000000C.zqj"));
    b[job_header::kStatusAt] = 0;
    writeBytes(native("0000000C.zqj"), b);
    CJob back;
    back.dataDir = dir.path();
    ASSERT_TRUE(back.ReadJobFile("jobqueue\\0000000C.zqj"));
    EXPECT_EQ(back.fStatus, JOB_READY);
}

// Damaged files: every one is refused without a crash, and what was read
// before the damage is kept.
TEST_F(JobFileTest, DamagedFilesAreRefused) {
    auto set = plainSet(2);
    CJob& job = addWrittenJob(queue, *set, "0000000D.zqj");
    const std::string good = readBytes(native("0000000D.zqj"));
    struct Case {
        const char* what;
        std::string bytes;
        // True when the damage lies behind the first 9 bytes, which hold version and uid. The read
        // then takes the stored uid; otherwise the job keeps the one it was created with.
        bool keepsUid;
    };
    // Overwrites the entry count at 98. A count of 0x7FFFFFFF times 84 bytes exceeds the 32-bit
    // range as well as the file, so the read has to refuse it instead of relying on it as a size.
    auto withCount = [&](std::int32_t n) {
        std::string b = good;
        ByteWriter w;
        w.i32(n);
        b.replace(98, 4, w.buffer());
        return b;
    };
    std::string version2 = good;
    version2[0] = 2;
    const Case cases[] = {
        {"empty", "", false},
        {"version 2", version2, false},
        {"cut in the header", good.substr(0, 50), true},
        {"cut in the uid", good.substr(0, 5), false},
        {"cut after the header", good.substr(0, job_header::kSize), true},
        {"cut in an entry", good.substr(0, 150), true},
        {"cut in the set", good.substr(0, good.size() - 10), true},
        {"negative count", withCount(-1), true},
        {"count beyond the file", withCount(0x7FFFFFFF), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(native("bad.zqj"), c.bytes);
        CJob back;
        back.dataDir = dir.path();
        const Uid fresh = back.uid;
        EXPECT_FALSE(back.ReadJobFile("jobqueue\\bad.zqj"));
        EXPECT_FALSE(back.contentComplete());
        EXPECT_EQ(back.uid, c.keepsUid ? job.uid : fresh);
        // The set is taken whole or not at all: even with just its last 10 bytes gone, no computer
        // is left in the job.
        EXPECT_TRUE(back.set.lstComputers.empty());
        // A job that was not read is never written over its file.
        EXPECT_FALSE(back.WriteJobFile());
        EXPECT_FALSE(back.WriteJobHeader());
        EXPECT_EQ(readBytes(native("bad.zqj")), c.bytes);
    }
}

TEST_F(JobFileTest, PathsOutsideTheQueueDirectoryAreNeverOpened) {
    auto set = plainSet(1);
    CJob job(*set);
    job.dataDir = dir.path();
    // The job has a dataDir and a set, so the path alone causes the refusal. Parent steps,
    // absolute paths, subfolders, other folders, a bare name and an empty path are turned down;
    // the names accepted in the other tests lie directly in "jobqueue".
    for (const char* path : {"..\\victim.zqj", "/tmp/x.zqj", "jobqueue\\..\\x.zqj",
                             "jobqueue\\sub\\x.zqj", "other\\x.zqj", "x.zqj", ""}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(job.WriteJobFile(std::string(path)));
        EXPECT_FALSE(job.ReadJobFile(std::string(path)));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "victim.zqj"));
    EXPECT_FALSE(std::filesystem::exists(dir / "x.zqj"));
}

TEST_F(JobFileTest, HeaderIsRewrittenInPlace) {
    auto set = plainSet(2);
    CJob& job = addWrittenJob(queue, *set, "0000000E.zqj");
    const std::string before = readBytes(native("0000000E.zqj"));
    job.szDesc.assign("Renamed");
    // The master's entries differ from memory; the in-place write keeps them.
    std::string onDisk = before;
    // Sets the status of the first entry, at 102 + 64 = 166, on disk only. A rewrite of the whole
    // file would put the value from memory back; the header write has to keep the 6.
    onDisk[kJobEntriesAt + kJobEntryStatusAt] = 6;
    writeBytes(native("0000000E.zqj"), onDisk);
    ASSERT_TRUE(job.WriteJobHeader());
    const std::string after = readBytes(native("0000000E.zqj"));
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(job_header::kSize), onDisk.substr(job_header::kSize));
    EXPECT_EQ(std::string(after.data() + job_header::kDescriptionAt), "Renamed");

    // The header write needs a file that already holds a header: a missing one is not created, and
    // one of 3 bytes keeps its bytes.
    CJob missing(*set);
    missing.dataDir = dir.path();
    missing.szFile = "jobqueue\\missing.zqj";
    EXPECT_FALSE(missing.WriteJobHeader());
    EXPECT_FALSE(std::filesystem::exists(native("missing.zqj")));
    writeBytes(native("short.zqj"), "abc");
    missing.szFile = "jobqueue\\short.zqj";
    EXPECT_FALSE(missing.WriteJobHeader());
    EXPECT_EQ(readBytes(native("short.zqj")), "abc");
}

TEST_F(JobFileTest, HeaderIsNeverWrittenThroughALinkOrIntoAReadOnlyFile) {
    auto set = plainSet(1);
    CJob& job = addWrittenJob(queue, *set, "0000000F.zqj");
    const std::string jobBytes = readBytes(native("0000000F.zqj"));
    // A file outside the data directory that looks like a job file.
    TempDir outside;
    outside.write("victim", jobBytes);
    job.szDesc.assign("Renamed");

    struct Case {
        const char* what;
        // arrange swaps or locks the job file for the case, and restore puts a plain, writable
        // file back so that the next case starts alike.
        std::function<void()> arrange;
        std::function<void()> restore;
    } cases[] = {
        {"a symbolic link out of the queue directory",
         [&] {
             std::filesystem::remove(native("0000000F.zqj"));
             std::filesystem::create_symlink(outside / "victim", native("0000000F.zqj"));
         },
         [&] {
             // remove takes away the link itself, not its target. Without it writeBytes would
             // follow the link and write into the file outside.
             std::filesystem::remove(native("0000000F.zqj"));
             writeBytes(native("0000000F.zqj"), jobBytes);
         }},
        {"a second hard link",
         [&] {
             std::filesystem::remove(native("0000000F.zqj"));
             std::filesystem::create_hard_link(outside / "victim", native("0000000F.zqj"));
         },
         [&] {
             std::filesystem::remove(native("0000000F.zqj"));
             writeBytes(native("0000000F.zqj"), jobBytes);
         }},
        {"a job file the user made read-only",
         [&] { ::chmod(native("0000000F.zqj").c_str(), 0444); },
         [&] { ::chmod(native("0000000F.zqj").c_str(), 0644); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        FakeRetryTiming timing;
        ScopedRetryTiming scoped(timing);
        EXPECT_FALSE(job.WriteJobHeader());
        // No sleeps means the refusal comes at once; such a file is not treated as one that is
        // worth retrying.
        EXPECT_TRUE(timing.sleeps.empty());
        EXPECT_EQ(readBytes(outside / "victim"), jobBytes);
        EXPECT_EQ(readBytes(native("0000000F.zqj")), jobBytes);
        c.restore();
    }
    ASSERT_TRUE(job.WriteJobHeader());
    EXPECT_EQ(std::string(readBytes(native("0000000F.zqj")).data() + job_header::kDescriptionAt),
              "Renamed");
}

// An entry at 0 has not started, 3 is at work, 6 is finished and 0xFF has failed. COMPLETE needs
// every entry at 6, so {6, 6, 0} is still PROCESSING, and {6, 0xFF} gives FAILED and PROCESSING
// together. If nothing has started, or there are no entries, the old result flags go and READY is
// set. HELD is carried over, and a started job does not gain READY: {3} with HELD gives HELD and
// PROCESSING.
TEST(JobStatus, RecomputeFromEntries) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> entries;
        std::uint8_t before;
        std::uint8_t after;
    };
    const Case cases[] = {
        {"one still at work", {6, 6, 0}, JOB_READY, JOB_READY | JOB_PROCESSING},
        {"all finished", {6, 6, 6}, JOB_READY, JOB_READY | JOB_COMPLETE},
        {"one failed, one at work", {6, 0xFF}, JOB_READY, JOB_READY | JOB_FAILED | JOB_PROCESSING},
        {"none started", {0, 0}, JOB_READY, JOB_READY},
        {"none started, held", {0, 0}, JOB_READY | JOB_HELD, JOB_READY | JOB_HELD},
        {"none started, once complete", {0, 0}, JOB_PROCESSING | JOB_COMPLETE, JOB_READY},
        {"one at work, held", {3}, JOB_HELD, JOB_HELD | JOB_PROCESSING},
        {"the only one failed", {0xFF}, 0, JOB_FAILED},
        {"no entries", {}, JOB_COMPLETE, JOB_READY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CJob job;
        job.fStatus = c.before;
        for (std::uint8_t s : c.entries) {
            auto e = std::make_unique<CJobIndex>();
            e->fStatus = s;
            e->uid = NewUid();
            job.lstEntries.append(e);
        }
        EXPECT_EQ(job.RecomputeStatus(), c.after);
        EXPECT_EQ(job.fStatus, c.after);
    }
}

// A reset clears progress and keeps identity: status and master go to 0 and the network address to
// four 0xFF bytes, while name, node address and the held flag stay. The computers in the job's set
// are reset along with the entries.
TEST_F(JobFileTest, ResetStatusReturnsTheJobToNotStarted) {
    auto set = makeSampleSet(2);
    CJob& job = addWrittenJob(queue, *set, "0000000F.zqj");
    for (CJobIndex& e : job.lstEntries) {
        e.fStatus = 6;
        e.bMaster = 1;
        e.netAddr = {127, 0, 0, 1};
        e.nodeAddr = {9, 8, 7, 6, 5, 4};
    }
    job.fStatus |= JOB_HELD;
    job.RecomputeStatus();
    ASSERT_TRUE(job.fStatus & JOB_COMPLETE);
    ASSERT_TRUE(job.ResetStatus());
    EXPECT_EQ(job.fStatus, JOB_READY | JOB_HELD);
    for (const CJobIndex& e : job.lstEntries) {
        SCOPED_TRACE(e.szName.str());
        EXPECT_EQ(e.fStatus, 0);
        EXPECT_EQ(e.bMaster, 0);
        EXPECT_EQ(e.netAddr, (std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(e.nodeAddr, (std::array<std::uint8_t, 6>{9, 8, 7, 6, 5, 4}));
        EXPECT_FALSE(e.szName.empty());
    }
    for (const CComputer& c : job.set.lstComputers)
        EXPECT_EQ(c.status, CStatus()) << c.szName.str();
    // Nothing is written here after the reset, so what this job reads shows that ResetStatus
    // stored the change itself.
    CJob back;
    back.dataDir = dir.path();
    ASSERT_TRUE(back.ReadJobFile(job.szFile));
    EXPECT_EQ(back.fStatus, JOB_READY | JOB_HELD);
    EXPECT_EQ(back.lstEntries[0], job.lstEntries[0]);
}

TEST(JobEntries, BuiltFromTheSetAndCopied) {
    auto set = makeSampleSet(3);
    CJob job(*set);
    job.BuildEntries();
    job.BuildEntries(); // replaces, never doubles
    ASSERT_EQ(job.lstEntries.size(), 3u);
    // Entries follow the order of the set's computers and take over alias, name, status and uid.
    // The addresses and the master flag start as zeros, unlike the four 0xFF bytes a reset leaves.
    const CComputer& c = job.set.lstComputers[1];
    const CJobIndex& e = job.lstEntries[1];
    EXPECT_EQ(e.szAlias.view(), c.szAlias.view());
    EXPECT_EQ(e.szName.view(), c.szName.view());
    EXPECT_EQ(e.fStatus, c.status.fStatus);
    EXPECT_EQ(e.uid, c.uid);
    EXPECT_EQ(e.bMaster, 0);
    EXPECT_EQ(e.netAddr, (std::array<std::uint8_t, 4>{}));
    EXPECT_EQ(e.nodeAddr, (std::array<std::uint8_t, 6>{}));
    EXPECT_EQ(job.findEntry(c.uid), &job.lstEntries[1]);
    EXPECT_EQ(job.findEntry(NewUid()), nullptr);

    job.szFile = "jobqueue\\X.zqj";
    job.szDesc.assign("d");
    CJob copy;
    // The copy keeps the uid and file name, so it stands for the same job, but it has entries of
    // its own at other addresses.
    copy.copyFrom(job);
    EXPECT_EQ(copy.szFile, job.szFile);
    EXPECT_EQ(copy.uid, job.uid);
    EXPECT_EQ(copy.szDesc, job.szDesc);
    ASSERT_EQ(copy.lstEntries.size(), 3u);
    EXPECT_NE(&copy.lstEntries[0], &job.lstEntries[0]);
    EXPECT_EQ(copy.lstEntries[2], job.lstEntries[2]);
    expectSameStoredFields(copy.set, job.set);
}

TEST_F(JobFileTest, IdentityIsTheVersionByteAndUid) {
    auto set = plainSet(1);
    CJob& job = addWrittenJob(queue, *set, "00000010.zqj");
    auto id = ReadJobIdentity(native("00000010.zqj"));
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, job.uid);
    std::string b = readBytes(native("00000010.zqj"));
    b[0] = 2;
    writeBytes(native("v2.zqj"), b);
    EXPECT_FALSE(ReadJobIdentity(native("v2.zqj")));
    // b has version 2 by now, so the byte is set back to 1 and the length alone, 5 of the 9 bytes
    // needed, causes the refusal.
    writeBytes(native("short.zqj"), b.substr(0, 5).replace(0, 1, "\x01"));
    EXPECT_FALSE(ReadJobIdentity(native("short.zqj")));
    EXPECT_FALSE(ReadJobIdentity(native("none.zqj")));
}

} // namespace
